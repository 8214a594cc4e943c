// The same host source as C++.
#include "headers.c"
