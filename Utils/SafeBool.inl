inline void vorn::SafeBoolBase::this_type_does_not_support_comparisons() const {}
inline vorn::SafeBoolBase::SafeBoolBase() {}
inline vorn::SafeBoolBase::SafeBoolBase(SafeBoolBase const &) {}
inline vorn::SafeBoolBase & vorn::SafeBoolBase::operator=(SafeBoolBase const &) { return *this; }
inline vorn::SafeBoolBase::~SafeBoolBase() {}

template <class T>
vorn::SafeBool<T>::operator bool_type() const
{
    return static_cast<T const *>(this)->boolean_test()
        ? &SafeBool::this_type_does_not_support_comparisons : nullptr;
}

template <class T>
bool vorn::SafeBool<T>::operator!() const
{
    return ! static_cast<T const *>(this)->boolean_test();
}

template <class T>
vorn::SafeBool<T>::~SafeBool() {}

// Instantiating either body is an error: the static_assert depends on T, so it only
// fires when someone actually compares.
template <class T, class U>
void vorn::operator==(SafeBool<T> const &, SafeBool<U> const &)
{
    static_assert(sizeof(T) == 0, "safe-bool types do not support comparisons");
}

template <class T, class U>
void vorn::operator!=(SafeBool<T> const &, SafeBool<U> const &)
{
    static_assert(sizeof(T) == 0, "safe-bool types do not support comparisons");
}
