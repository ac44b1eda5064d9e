#pragma once
// The line-by-line Intel HEX upload that both programmers share.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "handlers/gestionnaire.h"

namespace vardex {

// Resend requests one file command tolerates; the next one fails it.
inline constexpr int32_t MaxRetries = 300;
inline const std::string HexLineEnd = "\r\n";

enum class TUploadStep { Waiting, LineSent, AllSent, Failed };

// Sends line Index of Lines followed by CR LF.
void SendHexLine(TGestionnaire& Handler, const std::vector<std::string>& Lines, std::size_t Index);

// Counts one resend request; once the budget is spent it fails the command
// and returns false.
bool AcceptRetry(TGestionnaire& Handler);

// One step of the upload: "." sends the next line (AllSent when none is
// left), "X" fails the write, "R" sends the last line again.
TUploadStep UploadStep(TGestionnaire& Handler, const std::vector<std::string>& Lines, int32_t& NextLine);

} // namespace vardex
