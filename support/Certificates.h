#ifndef SUPPORT_CERTIFICATES_H
#define SUPPORT_CERTIFICATES_H

#include "TempDir.h"

namespace greeting
{

// A fresh authority and its certificates, made by scripts/make-certs.sh
// before anything that uses them: ca.pem, server, client, and a caller of
// another authority (other-client).
struct Certificates
{
    Certificates();

    TempDir dir;
};

}

#endif
