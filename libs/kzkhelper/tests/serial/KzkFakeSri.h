// A serial register interface for the controllers' tests: it logs every queued access in
// order (control and data writes, data reads), answers reads with scripted bytes, and
// reports a scripted or fixed free level of its queue.
#pragma once

#include <wdm.h>

#include <deque>
#include <ostream>
#include <vector>

#include "KzkOnBoardMemory.h"

// One access as the engine sees it: 'C' control write, 'D' data write, 'R' data read.
struct SKzkSerialOp {
    char kind;
    ULONG value;
    bool operator==(const SKzkSerialOp& other) const { return kind == other.kind && value == other.value; }
};
inline std::ostream& operator<<(std::ostream& out, const SKzkSerialOp& op)
{
    return out << op.kind << std::hex << op.value << std::dec;
}
inline SKzkSerialOp C(ULONG value) { return {'C', value}; }
inline SKzkSerialOp D(ULONG value) { return {'D', value}; }
inline SKzkSerialOp R() { return {'R', 0}; }

class CKzkFakeSri : public IKzkSriController {
public:
    CKzkFakeSri(ULONG controlRegister, ULONG dataRegister) : m_control(controlRegister), m_data(dataRegister) {}

    NTSTATUS QueryInterface(REFGUID, IKzkInterface** object) override
    {
        if (object != nullptr)
            *object = nullptr;
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    LONG AddRef() override { return ++references; }
    LONG Release() override { return --references; }

    NTSTATUS Write(ULONG access, ULONG address, ULONG value) override
    {
        accesses.push_back(access);
        ops.push_back({address == m_control ? 'C' : (address == m_data ? 'D' : '?'), value});
        ++writes;
        return STATUS_SUCCESS;
    }
    NTSTATUS Read(ULONG access, ULONG address, ULONG* value) override
    {
        accesses.push_back(access);
        ops.push_back({address == m_data ? 'R' : '?', 0});
        *value = 0;
        if (!bytes.empty()) {
            *value = bytes.front();
            bytes.pop_front();
        }
        return STATUS_SUCCESS;
    }
    // The scripted levels first; then the fixed level, less the writes so far when the
    // queue does not drain.
    ULONG GetFifoLevel() override
    {
        ++levelReads;
        if (!levels.empty()) {
            ULONG level = levels.front();
            levels.pop_front();
            return level;
        }
        if (!draining)
            return writes >= level ? 0 : level - writes;
        return level;
    }
    ULONG GetFifoDepth() override { return depth; }

    LONG references = 0;
    std::vector<SKzkSerialOp> ops;
    std::vector<ULONG> accesses;
    std::deque<ULONG> bytes;
    std::deque<ULONG> levels;
    ULONG level = 512;
    ULONG depth = 512;
    bool draining = true;
    ULONG writes = 0;
    ULONG levelReads = 0;

private:
    ULONG m_control;
    ULONG m_data;
};
