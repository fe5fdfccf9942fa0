#ifndef VORN_UTILS_SAFEBOOL_HPP
#define VORN_UTILS_SAFEBOOL_HPP

namespace vorn {

    // Target of the boolean-conversion pointer; nothing else.
    class SafeBoolBase
    {
    protected:
        typedef void (SafeBoolBase::*bool_type)() const;
        void this_type_does_not_support_comparisons() const;

        SafeBoolBase();
        SafeBoolBase(SafeBoolBase const &);
        SafeBoolBase & operator=(SafeBoolBase const &);
        ~SafeBoolBase();
    };

    // Mix-in for T (derived from SafeBool<T>): T tests as a condition through its
    // boolean_test() const, yet does not convert to numbers or compare with == / !=.
    template <class T>
    class SafeBool : public SafeBoolBase
    {
    public:
        operator bool_type() const;     ///< non-null exactly when boolean_test() is true
        bool operator!() const;         ///< !boolean_test()

    protected:
        ~SafeBool();
    };

    // Comparing two safe-bool objects would compare their bool_type values: refuse it.
    template <class T, class U>
    void operator==(SafeBool<T> const & lhs, SafeBool<U> const & rhs);
    template <class T, class U>
    void operator!=(SafeBool<T> const & lhs, SafeBool<U> const & rhs);

}

#include "Utils/SafeBool.inl"

#endif
