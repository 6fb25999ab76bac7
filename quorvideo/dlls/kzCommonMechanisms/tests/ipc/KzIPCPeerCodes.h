// The message codes by which the cross-process tests drive kzcm_ipc_peer, and the names
// of the objects through which a peer answers. A peer called N (its second argument)
// creates or opens the semaphores N + "-handled" and N + "-ordered" and the event
// N + "-holding", and ends when the manual-reset event N + "-exit" is set.
#pragma once

#include <windows.h>

enum EKzIPCPeerCode : ULONG {
    // Posted, parameter the sequence number from 0 per sender.
    kKzIPCPeerSequence = 1,
    // Posted to a peer, parameter n: it posts kKzIPCPeerSequence 0 .. n - 1 to all others.
    kKzIPCPeerPostSequence = 100,
    // Sent, parameter (senders << 32) | n: the peer releases "-ordered" when it has
    // received every sequence in order, from exactly that many senders, n from each.
    kKzIPCPeerReportOrder = 101,
    // Sent: the peer releases "-handled" in its sync callback.
    kKzIPCPeerHandled = 102,
    // Sent, parameter a process id: that process's peer sets "-holding" in its sync
    // callback and never returns from it; the others act as for kKzIPCPeerHandled.
    kKzIPCPeerHoldInSync = 103,
    // Posted, parameter a process id: that process's peer sets "-holding" and never
    // returns from the callback, so it takes no further message.
    kKzIPCPeerBlock = 104,
    // Posted by a peer to all others when it learns that a participant has gone,
    // parameter that participant's id.
    kKzIPCPeerQuitSeen = 105,
    // Posted by a peer to all others once it has joined, parameter its process id.
    kKzIPCPeerHello = 106,
};
