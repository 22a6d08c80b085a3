// The stand-in's entry points never throw: noexcept seen from C++, nothing from C.
#pragma once

#ifdef __cplusplus
#define ZU_HOST_NOEXCEPT noexcept
#else
#define ZU_HOST_NOEXCEPT
#endif
