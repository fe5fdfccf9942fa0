#ifndef VORN_UTILS_INTRUSIVE_REFCOUNT_HPP
#define VORN_UTILS_INTRUSIVE_REFCOUNT_HPP

#include <boost/noncopyable.hpp>
#include <boost/intrusive_ptr.hpp>
#include <cstdint>

namespace vorn {

    // Base giving an object its own reference count for boost::intrusive_ptr. The count
    // is a plain integer: counted objects stay within one thread.
    class intrusive_refcount : public boost::noncopyable
    {
    public:
        virtual ~intrusive_refcount();

        unsigned refcount();            ///< references currently held
        bool is_shared();               ///< more than one reference is held

    protected:
        intrusive_refcount();           ///< starts with no reference

    private:
        void add_ref();
        bool release();                 ///< true when the last reference went

        std::uint32_t refcount_;

        friend void intrusive_ptr_add_ref(intrusive_refcount * p);
        friend void intrusive_ptr_release(intrusive_refcount * p);
    };

    void intrusive_ptr_add_ref(intrusive_refcount * p);
    void intrusive_ptr_release(intrusive_refcount * p);   ///< deletes p with its last reference

}

#include "Utils/intrusive_refcount.inl"

#endif
