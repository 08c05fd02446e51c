#ifndef TESTS_SUPPORT_FIXTURES_H
#define TESTS_SUPPORT_FIXTURES_H

// Until GridTest includes the units it uses, what it found here before the
// support code was split by concern.
#include "Network.h"
#include "Process.h"
#include "Programs.h"
#include "TempDir.h"
#include "Text.h"

#endif
