#include "Utils/Assert.hpp"

inline vorn::intrusive_refcount::intrusive_refcount()
    : refcount_(0)
{}

inline vorn::intrusive_refcount::~intrusive_refcount()
{}

inline unsigned vorn::intrusive_refcount::refcount()
{
    return refcount_;
}

inline bool vorn::intrusive_refcount::is_shared()
{
    return refcount_ > 1;
}

inline void vorn::intrusive_refcount::add_ref()
{
    ++refcount_;
}

inline bool vorn::intrusive_refcount::release()
{
    VORN_ASSERT(refcount_ > 0, "reference released below zero");
    return --refcount_ == 0;
}

inline void vorn::intrusive_ptr_add_ref(intrusive_refcount * p)
{
    p->add_ref();
}

inline void vorn::intrusive_ptr_release(intrusive_refcount * p)
{
    if (p->release())
        delete p;
}
