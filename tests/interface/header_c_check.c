/* The public header compiles as plain C, layout checks included. */
#include "ZuFacePreprocess.h"

int32_t ZuHeaderCheckVersion(void) { return ZU_FACEPP_INTERFACE_VERSION; }
