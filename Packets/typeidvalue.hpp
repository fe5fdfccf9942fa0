#ifndef VORN_PACKETS_TYPEIDVALUE_HPP
#define VORN_PACKETS_TYPEIDVALUE_HPP

// A copyable, ordered stand-in for one type of the program. Default-constructed it
// stands for void; name() is the readable type name.

#include <boost/operators.hpp>
#include <boost/scoped_ptr.hpp>
#include <string>
#include <typeinfo>

namespace vorn {

    class TypeIdValue;
    template <class T> TypeIdValue const typeIdValue();

    class TypeIdValue : public boost::totally_ordered<TypeIdValue>
    {
    public:
        TypeIdValue();                                  ///< stands for void
        TypeIdValue(TypeIdValue const & other);
        ~TypeIdValue();
        TypeIdValue const & operator=(TypeIdValue const & other);

        bool operator==(TypeIdValue const & other) const;
        bool operator<(TypeIdValue const & other) const;   ///< collation order of type_info
        std::string name() const;                          ///< readable type name

    private:
        struct Value
        {
            virtual ~Value() {}
            virtual std::type_info const & id() const = 0;
            virtual Value * clone() const = 0;
        };

        template <class T>
        struct ValueImpl : Value
        {
            std::type_info const & id() const override { return typeid(T); }
            Value * clone() const override { return new ValueImpl<T>(); }
        };

        template <class T>
        explicit TypeIdValue(T *) : value_(new ValueImpl<T>()) {}

        boost::scoped_ptr<Value> value_;

        template <class T> friend TypeIdValue const typeIdValue();
    };

    // The value standing for T.
    template <class T>
    TypeIdValue const typeIdValue()
    {
        return TypeIdValue(static_cast<T *>(nullptr));
    }

}

#endif
