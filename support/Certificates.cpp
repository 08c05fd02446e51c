/*
 * Runs the certificate script on the fixture's own temporary folder and throws unless it exits
 * with 0.
 */
#include "Certificates.h"

#include <cstdlib>
#include <stdexcept>

namespace greeting
{

Certificates::Certificates()
{
    const std::string make = std::string(SOURCE_DIR) + "/scripts/make-certs.sh " + dir.path() + " >/dev/null";
    if(std::system(make.c_str()) != 0)
    {
        throw std::runtime_error("cannot make certificates");
    }
}

}
