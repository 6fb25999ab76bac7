// What the download test bus driver and its test share: the board's device in the engine.
#pragma once

constexpr unsigned kKzkDownloadTestDevice = 31;
constexpr unsigned char kKzkDownloadTestSelect = 4;
constexpr unsigned kKzkDownloadTestLinkKind = 12;
constexpr const char* kKzkDownloadTestLabel = "Board PROM";
