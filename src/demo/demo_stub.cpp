// Replaced by the generated demo data (tests/images/make-images.sh writes demo_data.cpp).
#include "demo/demo.h"
