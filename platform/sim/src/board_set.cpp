// The boards of a machine configuration, built from the models its devices name.
#include <strings.h>

#include "kzsim/board_set.h"

// Owns a machine's boards, whether built from its configuration by AttachBoards or handed over
// through Adopt. Find returns a pointer the set still owns, valid until DetachAll or destruction.
CKzSimBoardSet::~CKzSimBoardSet() { DetachAll(); }

NTSTATUS CKzSimBoardSet::AttachBoards(const KzMachineConfig& config, const std::vector<const KzSimBoardModel*>& models)
{
    std::vector<std::unique_ptr<CKzSimPciBoard>> made;
    NTSTATUS status = STATUS_SUCCESS;
    for (const KzMachineDevice& device : config.devices) {
        if (device.board.empty())
            continue;
        const KzSimBoardModel* model = nullptr;
        // Names match regardless of case, null entries are skipped, and the last match wins, so a
        // later model overrides an earlier one of the same name.
        for (const KzSimBoardModel* m : models)
            if (m && strcasecmp(m->name.c_str(), device.board.c_str()) == 0)
                model = m;
        if (!model) {
            status = STATUS_OBJECT_NAME_NOT_FOUND;
            break;
        }
        std::unique_ptr<CKzSimPciBoard> board;
        status = CKzSimPciBoard::Create(*model, &board);
        if (NT_SUCCESS(status))
            status = board->Attach(device);
        if (!NT_SUCCESS(status))
            break;
        made.push_back(std::move(board));
    }
    if (!NT_SUCCESS(status))
        return status; // the boards made so far detach as they are dropped
    // Reached only when every named board attached, so a failure leaves the set as it was.
    for (auto& board : made)
        m_boards.push_back(std::move(board));
    return STATUS_SUCCESS;
}

void CKzSimBoardSet::Adopt(std::unique_ptr<CKzSimPciBoard> board)
{
    if (board)
        m_boards.push_back(std::move(board));
}

CKzSimPciBoard* CKzSimBoardSet::Find(std::string_view instancePath) const
{
    // A string_view need not end in a null, which strcasecmp requires.
    const std::string path(instancePath);
    for (const auto& board : m_boards)
        if (strcasecmp(board->InstancePath().c_str(), path.c_str()) == 0)
            return board.get();
    return nullptr;
}

void CKzSimBoardSet::DetachAll()
{
    // Every board is detached before any is destroyed. A repeated call finds the list empty.
    for (auto& board : m_boards)
        board->Detach();
    m_boards.clear();
}
