/*
 * Copies, compares and names types through the type_info that each value's heap-allocated holder
 * returns, so equality depends on the type and not on the holder's address.
 */
#include "Packets/typeidvalue.hpp"
#include "Utils/TypeInfo.hpp"

vorn::TypeIdValue::TypeIdValue()
    : value_(new ValueImpl<void>())
{}

vorn::TypeIdValue::TypeIdValue(TypeIdValue const & other)
    : boost::totally_ordered<TypeIdValue>(), value_(other.value_->clone())
{}

vorn::TypeIdValue::~TypeIdValue()
{}

vorn::TypeIdValue const & vorn::TypeIdValue::operator=(TypeIdValue const & other)
{
    // Cloned before the old holder is deleted, so self-assignment works and a failed allocation
    // leaves the value unchanged.
    value_.reset(other.value_->clone());
    return *this;
}

bool vorn::TypeIdValue::operator==(TypeIdValue const & other) const
{
    return value_->id() == other.value_->id();
}

bool vorn::TypeIdValue::operator<(TypeIdValue const & other) const
{
    return value_->id().before(other.value_->id());
}

std::string vorn::TypeIdValue::name() const
{
    return prettyName(value_->id());
}
