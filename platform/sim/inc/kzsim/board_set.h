// The boards of a machine configuration: every [device] section that names a board model
// ("board = <model name>") gets a board built from that model and attached at the device's
// resources. The set owns its boards; destroying it detaches them.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "kzsim/pci_board.h"

class CKzSimBoardSet
{
public:
    CKzSimBoardSet() = default;
    ~CKzSimBoardSet();
    CKzSimBoardSet(const CKzSimBoardSet&) = delete;
    CKzSimBoardSet& operator=(const CKzSimBoardSet&) = delete;

    // Builds and attaches the boards of the configuration's devices from the models given
    // (matched by name without case), before or after KzMachineBoot. STATUS_OBJECT_NAME_NOT_FOUND
    // when a device names a model not given; the first failure of a build or an attachment
    // otherwise. On failure the boards of this call are detached and dropped.
    NTSTATUS AttachBoards(const KzMachineConfig& config, const std::vector<const KzSimBoardModel*>& models);
    // Takes a board the caller built and attached.
    void Adopt(std::unique_ptr<CKzSimPciBoard> board);
    // The board behind an instance path (without case), or null.
    CKzSimPciBoard* Find(std::string_view instancePath) const;
    void DetachAll();

private:
    std::vector<std::unique_ptr<CKzSimPciBoard>> m_boards;
};
