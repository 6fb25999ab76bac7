// Control codes as drivers and user mode both build them: CTL_CODE, the transfer methods
// and the access a code requires, and the device types the system's codes use. One
// header serves the kernel's io.h and user mode's winioctl.h, so the two agree.
#pragma once

#include <cstdint>

#ifndef CTL_CODE
#define CTL_CODE(DeviceType, Function, Method, Access) \
    ((static_cast<uint32_t>(DeviceType) << 16) | (static_cast<uint32_t>(Access) << 14) | \
     (static_cast<uint32_t>(Function) << 2) | static_cast<uint32_t>(Method))
#define DEVICE_TYPE_FROM_CTL_CODE(ctrlCode) ((static_cast<uint32_t>(ctrlCode) & 0xffff0000) >> 16)
#define METHOD_FROM_CTL_CODE(ctrlCode) (static_cast<uint32_t>(ctrlCode) & 3)
#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3
#define FILE_ANY_ACCESS 0
#define FILE_SPECIAL_ACCESS FILE_ANY_ACCESS
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002
#endif

#ifndef FILE_DEVICE_UNKNOWN
#define FILE_DEVICE_BUS_EXTENDER 0x0000002a
#define FILE_DEVICE_CONTROLLER 0x00000004
#define FILE_DEVICE_UNKNOWN 0x00000022
#endif
