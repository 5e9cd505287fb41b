// Our own small FTP exchange over a plain socket, for the proxy logons that need
// commands before the server's own USER. Internal to the FTP client.
#pragma once

#include "FtpClient.h"

#include <memory>
#include <string>

namespace vesk {

std::unique_ptr<TFtpSession> MakeFtpExchange(TFtpClient& Client);

// The text of a failed connection, the same on both roads.
std::string ConnectFailure(const TFtpClient& Client);
// Whether Line ends the reply whose first line is First.
bool IsLastReplyLine(const std::string& Line, const std::string& First);

} // namespace vesk
