#ifndef SUPPORT_CERTIFICATES_H
#define SUPPORT_CERTIFICATES_H

#include "TempDir.h"

#include <string>

namespace greeting
{

// A fresh authority and its certificates, made by scripts/make-certs.sh
// before anything that uses them: ca.pem, server, client, and a caller of
// another authority (other-client). serverNames, when given, are the only
// names in the server's certificate (GREETING_SERVER_NAMES, such as
// "DNS:greeter.invalid"); there is then no other authority.
struct Certificates
{
    explicit Certificates(const std::string& serverNames = std::string());

    TempDir dir;
};

}

#endif
