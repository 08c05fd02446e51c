#ifndef AMI_HELLO_SAY_HELLO_I_H
#define AMI_HELLO_SAY_HELLO_I_H

#include <Ice/Exception.h>
#include <IceUtil/Handle.h>
#include <IceUtil/Shared.h>

namespace greeting
{

// Receives the outcome of one delayed greeting: exactly one of ice_response
// and ice_exception is called, on a thread of the middleware. Construction
// and destruction are written to standard output with the object's address,
// so that its lifetime can be followed on the console.
//
// The object is reference-counted: the command loop creates it, the
// middleware holds it until the outcome is delivered, and it is freed when
// the middleware lets go.
class AMI_Hello_sayHelloI final : public IceUtil::Shared
{
public:
    AMI_Hello_sayHelloI();
    ~AMI_Hello_sayHelloI() override;

    void ice_response();
    void ice_exception(const Ice::Exception& ex);
};

using AMI_Hello_sayHelloIPtr = IceUtil::Handle<AMI_Hello_sayHelloI>;

}

#endif
