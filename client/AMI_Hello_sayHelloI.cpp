#include "AMI_Hello_sayHelloI.h"

#include <iostream>

namespace greeting
{

// The fragments are not flushed: they show with the next prompt or the next
// line that is flushed.
AMI_Hello_sayHelloI::AMI_Hello_sayHelloI()
{
    std::cout << "AMI_Hello_sayHelloI ctor " << this;
}

AMI_Hello_sayHelloI::~AMI_Hello_sayHelloI()
{
    std::cout << "AMI_Hello_sayHelloI dtor " << this;
}

void
AMI_Hello_sayHelloI::ice_response()
{
}

void
AMI_Hello_sayHelloI::ice_exception(const Ice::Exception& ex)
{
    std::cerr << "sayHello AMI call failed:\n" << ex << std::endl;
}

}
