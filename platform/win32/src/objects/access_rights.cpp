/*
 * Turns a requested access mask into the specific rights of one object type. MappingOf holds the
 * table of generic rights; MapAccess keeps the specific bits of the request and adds a set from
 * the table for each generic bit, while AllAccess returns the full set alone. No state is kept and
 * no request is refused here.
 */
#include "objects/access_rights.h"

#include "kzwin/mapping.h"
#include "kzwin/process.h"
#include "kzwin/sync.h"

namespace kzwin::objects {

namespace {

struct GenericMapping {
    uint32_t read, write, execute, all;
};

constexpr uint32_t kThreadAllAccess = 0x001FFFFF;
constexpr uint32_t kThreadQueryLimited = 0x0800;
constexpr uint32_t kThreadQuery = 0x0040;

GenericMapping MappingOf(ObjectType type)
{
    switch (type) {
    case ObjectType::Event:
        return {READ_CONTROL | 0x0001, READ_CONTROL | EVENT_MODIFY_STATE, SYNCHRONIZE, EVENT_ALL_ACCESS};
    case ObjectType::Mutex:
        return {READ_CONTROL | 0x0001, READ_CONTROL, SYNCHRONIZE, MUTEX_ALL_ACCESS};
    case ObjectType::Semaphore:
        return {READ_CONTROL | 0x0001, READ_CONTROL | SEMAPHORE_MODIFY_STATE, SYNCHRONIZE, SEMAPHORE_ALL_ACCESS};
    case ObjectType::Thread:
        return {READ_CONTROL | kThreadQuery | 0x0008, READ_CONTROL | 0x0037, SYNCHRONIZE | kThreadQueryLimited,
                kThreadAllAccess};
    case ObjectType::Process:
        return {READ_CONTROL | PROCESS_VM_READ | PROCESS_QUERY_INFORMATION,
                READ_CONTROL | PROCESS_CREATE_PROCESS | PROCESS_CREATE_THREAD | PROCESS_VM_OPERATION |
                    PROCESS_VM_WRITE | PROCESS_DUP_HANDLE | PROCESS_TERMINATE | PROCESS_SET_QUOTA |
                    PROCESS_SET_INFORMATION | PROCESS_SUSPEND_RESUME,
                SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, PROCESS_ALL_ACCESS};
    case ObjectType::Mapping:
        return {READ_CONTROL | SECTION_QUERY | SECTION_MAP_READ, SECTION_MAP_WRITE, SECTION_MAP_EXECUTE,
                SECTION_ALL_ACCESS};
    // A type without a row gains nothing from generic bits; specific bits still pass through
    // MapAccess.
    default:
        return {0, 0, 0, 0};
    }
}

} // namespace

uint32_t AllAccess(ObjectType type) { return MappingOf(type).all; }

uint32_t MapAccess(ObjectType type, uint32_t desired)
{
    GenericMapping m = MappingOf(type);
    // Bits 0 to 24 stay as asked; the generic bits and MAXIMUM_ALLOWED never reach the result. For
    // an Event, GENERIC_WRITE | SYNCHRONIZE (0x40100000) keeps 0x00100000, then gains 0x00020002
    // from the table, giving 0x00120002.
    uint32_t access = desired & 0x01FFFFFFu & ~static_cast<uint32_t>(MAXIMUM_ALLOWED);
    if (desired & static_cast<uint32_t>(GENERIC_READ))
        access |= m.read;
    if (desired & static_cast<uint32_t>(GENERIC_WRITE))
        access |= m.write;
    if (desired & static_cast<uint32_t>(GENERIC_EXECUTE))
        access |= m.execute;
    if (desired & (static_cast<uint32_t>(GENERIC_ALL) | static_cast<uint32_t>(MAXIMUM_ALLOWED)))
        access |= m.all;
    // The full query right includes the limited one. This follows the generic mapping, so that a
    // query right gained from GENERIC_READ counts too.
    if (type == ObjectType::Process && (access & PROCESS_QUERY_INFORMATION))
        access |= PROCESS_QUERY_LIMITED_INFORMATION;
    if (type == ObjectType::Thread && (access & kThreadQuery))
        access |= kThreadQueryLimited;
    return access;
}

} // namespace kzwin::objects
