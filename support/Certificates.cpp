/*
 * Runs the certificate script through a shell into the object's own temporary folder and waits for
 * it, so construction either finishes after a zero status or throws.
 */
#include "Certificates.h"

#include <cstdlib>
#include <stdexcept>

namespace greeting
{

Certificates::Certificates(const std::string& serverNames)
{
    // The names are the test's own, never outside input.
    const std::string names = serverNames.empty() ? std::string() : "GREETING_SERVER_NAMES='" + serverNames + "' ";
    const std::string make = names + std::string(SOURCE_DIR) + "/scripts/make-certs.sh " + dir.path() + " >/dev/null";
    if(std::system(make.c_str()) != 0)
    {
        throw std::runtime_error("cannot make certificates");
    }
}

}
