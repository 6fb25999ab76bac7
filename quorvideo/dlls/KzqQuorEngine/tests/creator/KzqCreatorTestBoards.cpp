/*
 * Stands in for the board enumeration of a machine, with every answer taken from an
 * SKzqTestMachine that the test fills in. The board source lists board numbers by profile type and
 * creates hardware information objects. Such an object has to be initialized with a profile type
 * and a board index, which selects its devices, before it can be asked for their count or their
 * details. The machine description is shared by reference with those objects and must outlive
 * them.
 */
#include "KzqCreatorTestBoards.h"

#include <algorithm>
#include <cstring>

#include <KzResultCodes.h>

namespace {

class CTestHardwareInformation : public IKzHardwareInformation
{
public:
    explicit CTestHardwareInformation(const SKzqTestMachine& machine) : m_oMachine(machine) {}
    virtual ~CTestHardwareInformation() = default;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IKzHardwareInformation) {
            *ppv = static_cast<IKzHardwareInformation*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_lRef); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The count is kept in a local because the member is gone once the object has deleted
        // itself.
        const LONG count = --m_lRef;
        if (count == 0)
            delete this;
        return static_cast<ULONG>(count);
    }

    STDMETHODIMP Initialize(ULONG profileType, ULONG boardIndex) override
    {
        const std::pair<ULONG, ULONG> key(profileType, boardIndex);
        // A key listed as failing wins even if devices are also described for it.
        if (std::find(m_oMachine.aFailing.begin(), m_oMachine.aFailing.end(), key) != m_oMachine.aFailing.end())
            return KZ_E_DEVICE_NOT_PRESENT;
        // A key without an entry is not an error: a fresh object then initializes successfully and
        // reports zero devices.
        const auto found = m_oMachine.aDevices.find(key);
        if (found != m_oMachine.aDevices.end())
            m_aDevices = found->second;
        m_bInitialized = true;
        return S_OK;
    }
    STDMETHODIMP GetNumberOfDevices(ULONG* count) override
    {
        if (!m_bInitialized)
            return CO_E_NOTINITIALIZED;
        *count = static_cast<ULONG>(m_aDevices.size());
        return S_OK;
    }
    STDMETHODIMP GetBoardInformation(ULONG device, ULONG type, void* data, ULONG dataSize) override
    {
        if (!m_bInitialized)
            return CO_E_NOTINITIALIZED;
        if (device >= m_aDevices.size())
            return KZ_E_INVALID_DEVICE_INDEX;
        // The size must match the information type exactly; a larger buffer is refused too.
        if (dataSize != KzBoardInformationSize(type))
            return E_INVALIDARG;
        const SKzqTestBoardDevice& d = m_aDevices[device];
        BYTE* bytes = static_cast<BYTE*>(data);
        switch (type) {
        case 1:
            return Text(d.sName, bytes);
        case 9:
            // A product code of 0 in the description means the board reports none. Data starts at
            // offset 4 in every answer, and the four bytes before it are left as the caller set
            // them.
            if (d.ulProductCode == 0)
                return E_FAIL;
            std::memcpy(bytes + 4, &d.ulProductCode, 4);
            return S_OK;
        case 20:
            // An empty string means the input is absent, so the query fails instead of returning
            // an empty name.
            return d.sFirstInput.empty() ? E_FAIL : Text(d.sFirstInput, bytes);
        case 21:
            return d.sSecondInput.empty() ? E_FAIL : Text(d.sSecondInput, bytes);
        default:
            return E_FAIL;
        }
    }
    STDMETHODIMP GetNumberOfSensors(ULONG, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetSensorReading(ULONG, ULONG, SKzSensorReading*, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetSensorEventName(ULONG, ULONG, CHAR*) override { return E_NOTIMPL; }
    STDMETHODIMP GetNumberOfNotifications(ULONG, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetNotification(ULONG, ULONG, SKzNotificationDescription*) override { return E_NOTIMPL; }
    STDMETHODIMP GetIOModuleConfiguration(ULONG, SKzIOModuleConfiguration*) override { return E_NOTIMPL; }
    STDMETHODIMP SetIOModuleConfiguration(ULONG, const SKzIOModuleConfiguration*) override { return E_NOTIMPL; }

private:
    static HRESULT Text(const std::string& text, BYTE* bytes)
    {
        std::memset(bytes + 4, 0, KZ_BOARD_INFORMATION_DATA_SIZE - 4);
        // At most KZ_BOARD_INFORMATION_DATA_SIZE - 5 characters are copied into an area of one
        // byte more that was just cleared, so a longer text is cut and still ends in a zero.
        std::memcpy(bytes + 4, text.data(), std::min<size_t>(text.size(), KZ_BOARD_INFORMATION_DATA_SIZE - 5));
        return S_OK;
    }

    const SKzqTestMachine& m_oMachine;
    std::vector<SKzqTestBoardDevice> m_aDevices;
    bool m_bInitialized = false;
    // Starts at 1 for the creator, so CreateHardwareInformation hands the object over without
    // AddRef and the caller's Release deletes it.
    LONG m_lRef = 1;
};

}  // namespace

std::vector<ULONG> CKzqTestBoardSource::GetBoardNumbers(ULONG profileType)
{
    // A profile type that the machine doesn't list has no boards.
    const auto found = m_oMachine.aBoards.find(profileType);
    return found == m_oMachine.aBoards.end() ? std::vector<ULONG>{} : found->second;
}

std::vector<ULONG> CKzqTestBoardSource::GetGpuBoardNumbers()
{
    // The counter is optional; it lets a test see how often the GPU boards were enumerated.
    if (m_oMachine.pGpuWalks != nullptr)
        ++*m_oMachine.pGpuWalks;
    // A machine with a GPU has exactly one such board, numbered 0.
    return m_oMachine.bGpu ? std::vector<ULONG>{0} : std::vector<ULONG>{};
}

HRESULT CKzqTestBoardSource::CreateHardwareInformation(IKzHardwareInformation** information)
{
    *information = new CTestHardwareInformation(m_oMachine);
    return S_OK;
}
