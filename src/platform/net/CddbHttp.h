// CDDB lookups over HTTP: the disc's id from its table of contents, the query that
// lists the matching entries, and the read of one entry's record. Replies come back as
// the server's text; a connection or HTTP failure gives no reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// The table of contents as CDDB takes it: the first sector of every track (data tracks
// included) and the lead-out, in sectors from the disc's first sector.
struct TCddbToc {
    std::vector<std::int32_t> TrackSectors;
    std::int32_t LeadOutSector = 0;
};

// The 8-hex-digit disc id.
std::string CddbDiscId(const TCddbToc& Toc);

class TCddbHttp {
public:
    // Server: the URL of the server's CGI, such as "http://host/~cddb/cddb.cgi".
    explicit TCddbHttp(std::string Server) : FServer(std::move(Server)) {}

    // "cddb query": the reply (first line "200", "210", "211", "202", ...), or none.
    std::optional<std::string> Query(const TCddbToc& Toc);
    // "cddb read" of match Entry of the last query's reply (0 the first); none when
    // there is no such match or the server does not answer.
    std::optional<std::string> Read(int Entry);

    // Seconds a request may take.
    long TimeoutSeconds = 20;

private:
    std::optional<std::string> Command(const std::string& Command);
    std::string FServer;
    // "category discid" of each match of the last query.
    std::vector<std::string> FMatches;
};

} // namespace vesk
