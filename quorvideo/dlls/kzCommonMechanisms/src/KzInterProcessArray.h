// Arrays of 32-bit elements in named shared memory: a marker word (0 in a block the
// system has just created, 1 once its user has initialised it) followed by the elements.
// TKzInterProcessArray names its block "TKzInterProcessArray" followed by the caller's
// name; TKzInterProcessGrowArray names it "TKzInterProcessGrowArray" followed by the
// caller's name and keeps a capacity and a growth step. The shared memory's own guard
// (the block's name followed by "_mutex") serialises only opening and closing; the users
// guard the contents with a lock of their own.
#pragma once

#include <memory>
#include <string>

#include "KzSharedMemory.h"

template <class T>
class TKzInterProcessArray
{
    static_assert(sizeof(T) == 4, "the elements are 32-bit words");

public:
    // Opens or creates the block of 4 * count + 4 bytes. Throws the exceptions of
    // CKzSharedMemory.
    TKzInterProcessArray(LPCSTR name, DWORD count) : TKzInterProcessArray("TKzInterProcessArray", name, count) {}
    ~TKzInterProcessArray() = default;
    TKzInterProcessArray(const TKzInterProcessArray&) = delete;
    TKzInterProcessArray& operator=(const TKzInterProcessArray&) = delete;

    // The marker word and the elements after it. Other processes write the block, so
    // every access goes through the volatile view: each read is made once, where the
    // code makes it.
    volatile DWORD& Marker() { return *static_cast<volatile DWORD*>(m_pMemory->GetData()); }
    volatile T* GetData() { return static_cast<volatile T*>(m_pMemory->GetData()) + 1; }
    DWORD GetCount() const { return m_ulCount; }
    const std::string& GetName() const { return m_strName; }

protected:
    TKzInterProcessArray(LPCSTR prefix, LPCSTR name, DWORD count)
        : m_strName(std::string(prefix) + (name ? name : ""))
        , m_ulCount(count)
        , m_pMemory(std::make_unique<CKzSharedMemory>(count * 4 + 4, m_strName.c_str(), nullptr))
    {
    }

private:
    std::string m_strName;
    DWORD m_ulCount;
    std::unique_ptr<CKzSharedMemory> m_pMemory;
};

template <class T>
class TKzInterProcessGrowArray : public TKzInterProcessArray<T>
{
public:
    // The block holds capacity elements. Its users never need more than the capacity
    // they ask for (the channels refuse a join at 50 participants), so the block keeps
    // its size; the growth step is kept with it.
    TKzInterProcessGrowArray(LPCSTR name, DWORD capacity, DWORD growthStep)
        : TKzInterProcessArray<T>("TKzInterProcessGrowArray", name, capacity)
        , m_ulGrowthStep(growthStep)
    {
    }

    DWORD GetCapacity() const { return this->GetCount(); }
    DWORD GetGrowthStep() const { return m_ulGrowthStep; }

private:
    DWORD m_ulGrowthStep;
};
