/*
 * Builds the message once, during construction, so what() only returns a pointer into buffer_,
 * good until the exception is destroyed or assigned to.
 */
#include "Utils/Exception.hpp"

#include <cstring>

vorn::SystemException::SystemException(int err_)
    : where(nullptr), err(err_)
{
    init();
}

vorn::SystemException::SystemException(char const * where_, int err_)
    : where(where_), err(err_)
{
    init();
}

vorn::SystemException::~SystemException() noexcept
{}

char const * vorn::SystemException::what() const noexcept
{
    return buffer_.c_str();
}

void vorn::SystemException::init()
{
    // A null where adds no prefix, so the text then starts at the parenthesis.
    if (where) {
        buffer_ = where;
        buffer_ += ": ";
    }
    buffer_ += "(";
    buffer_ += std::to_string(err);
    buffer_ += ") ";
    buffer_ += std::strerror(err);
}
