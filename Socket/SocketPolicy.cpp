#include "Socket/SocketPolicy.hpp"

// Out of line so that each axis base has its virtual table in one object file.
vorn::AddressingPolicyBase::~AddressingPolicyBase() {}
vorn::FramingPolicyBase::~FramingPolicyBase() {}
vorn::CommunicationPolicyBase::~CommunicationPolicyBase() {}
vorn::ReadPolicyBase::~ReadPolicyBase() {}
vorn::WritePolicyBase::~WritePolicyBase() {}
vorn::BufferingPolicyBase::~BufferingPolicyBase() {}
vorn::SocketPolicyBase::~SocketPolicyBase() {}
