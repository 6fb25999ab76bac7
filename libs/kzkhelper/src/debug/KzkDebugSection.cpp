// Debug sections and the line format of the kernel-debugger output.
#include <cstdio>
#include <cstring>

#include "KzkDebug.h"
#include "KzkString.h"
#include "KzkTime.h"

// Filters debug messages by level, formats them and sends them to the kernel debugger with
// optional prefixes. The name and default masks are set before Register runs, because the manager
// compares names and then overwrites the masks with its own. Print formats the message and hands
// it to Output, which builds the whole line before printing it.
CKzkDebugSection::CKzkDebugSection(CKzkDebugManager* manager, const char* name)
    : m_levelMask(kKzkDefaultLevelMask), m_prefixMask(kKzkDefaultPrefixMask), m_output(kKzkDefaultOutput),
      m_manager(manager)
{
    CKzkStringBuffer text(m_name, sizeof(m_name));
    text.Assign(name != nullptr ? name : "");
    if (m_manager != nullptr)
        m_registered = m_manager->Register(this) ? 1 : 0;
}

CKzkDebugSection::~CKzkDebugSection()
{
    // The manager's destructor clears both fields, so a section that outlives its manager does not
    // call it; one refused for a duplicate name has nothing to remove.
    if (m_manager != nullptr && m_registered)
        m_manager->Unregister(this);
}

void CKzkDebugSection::Print(ULONG level, const char* format, ...)
{
    // The level is a set of bits, and sharing one with the mask is enough. Testing first spares
    // the formatting of filtered messages.
    if ((level & m_levelMask) == 0 || format == nullptr)
        return;
    char message[121];
    CKzkStringBuffer text(message, sizeof(message));
    va_list arguments;
    va_start(arguments, format);
    text.FormatV(format, arguments);
    va_end(arguments);
    Output(level, message);
}

void CKzkKernelDebugSection::Output(ULONG level, const char* text)
{
    // Only an output setting of 0 prints here.
    if ((level & m_levelMask) == 0 || m_output != 0)
        return;
    // Room for the full line: prefixes of 13, 13, 5, 13 and 4 characters (one-digit processor
    // number), 2 for the bar, 120 of message, the newline and the terminator make 172.
    char line[172];
    CKzkStringBuffer lineText(line, sizeof(line));
    lineText.Clear();
    if (m_prefixMask != 0) {
        char prefix[14];
        CKzkStringBuffer prefixText(prefix, sizeof(prefix));
        if (m_prefixMask & kKzkPrefixManager) {
            prefixText.Format("M:%-10s ", Manager() != nullptr ? Manager()->Name() : "");
            lineText.Append(prefix);
        }
        if (m_prefixMask & kKzkPrefixSection) {
            prefixText.Format("S:%-10s ", Name());
            lineText.Append(prefix);
        }
        if (m_prefixMask & kKzkPrefixIrql) {
            prefixText.Format("I:%2u ", static_cast<unsigned>(KzkIrqlClass()));
            lineText.Append(prefix);
        }
        if (m_prefixMask & kKzkPrefixCounter) {
            LARGE_INTEGER counter = KeQueryPerformanceCounter(nullptr);
            // The low 32 bits need at most ten digits, which fills the 13 usable characters of
            // prefix exactly; the printed counter wraps.
            prefixText.Format("C:%10u ", static_cast<unsigned>(counter.QuadPart & 0xFFFFFFFFu));
            lineText.Append(prefix);
        }
        if (m_prefixMask & kKzkPrefixProcessor) {
            prefixText.Format("P:%u ", static_cast<unsigned>(KeGetCurrentProcessorNumber()));
            lineText.Append(prefix);
        }
        lineText.Append("| ");
    }
    lineText.Append(text != nullptr ? text : "");
    lineText.Append("\n");
    // The line is an argument, never a format: a '%' in a message prints as it is.
    DbgPrint("%s", line);
}
