/*
 * Computes the CDDB disc id from a table of contents and sends CDDB commands over HTTP with
 * libcurl. Query builds the "cddb query" command from the id, the track offsets and the disc
 * length, and sends it through Command. It then stores the category and id of each match in
 * FMatches. Read sends "cddb read" for one stored match, so it needs a successful Query first.
 * Each Command call uses its own easy handle, and the global libcurl setup runs only once per
 * process.
 */
#include "CddbHttp.h"

#include <curl/curl.h>

#include <cstdio>
#include <mutex>
#include <sstream>

namespace vesk {

std::string CddbDiscId(const TCddbToc& Toc) {
    // Adds up the decimal digits of N, so 1234 gives 1+2+3+4 = 10; zero and negative values give
    // 0.
    const auto digits = [](std::int32_t N) {
        int sum = 0;
        for (; N > 0; N /= 10) {
            sum += N % 10;
        }
        return sum;
    };
    // Offsets count the 150 sectors of the lead-in; 75 sectors make a second.
    std::uint32_t checksum = 0;
    for (const std::int32_t s : Toc.TrackSectors) {
        // A track at sector 0 starts at (0+150)/75 = 2 seconds, which adds 2 to the checksum.
        checksum += static_cast<std::uint32_t>(digits((s + 150) / 75));
    }
    const std::int32_t first = Toc.TrackSectors.empty() ? 0 : Toc.TrackSectors.front() + 150;
    // The playing time in whole seconds: with the first track at 0 and the lead-out at 225000,
    // this is 225150/75 - 150/75 = 3002 - 2 = 3000.
    const auto total = static_cast<std::uint32_t>((Toc.LeadOutSector + 150) / 75 - first / 75);
    // The checksum modulo 255 goes in the top byte, the seconds in the middle 16 bits and the
    // track count in the low byte.
    const std::uint32_t id =
        ((checksum % 0xFF) << 24) | (total << 8) | static_cast<std::uint32_t>(Toc.TrackSectors.size());
    char text[9];
    // Nine bytes hold the eight hex digits and the terminating NUL.
    std::snprintf(text, sizeof text, "%08x", id);
    return text;
}

namespace {

// The libcurl write callback appends each block to the std::string behind User. It returns the
// full byte count because any smaller value makes libcurl stop the transfer with an error.
size_t Collect(char* Data, size_t Size, size_t Count, void* User) {
    static_cast<std::string*>(User)->append(Data, Size * Count);
    return Size * Count;
}

} // namespace

std::optional<std::string> TCddbHttp::Command(const std::string& Text) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return std::nullopt;
    }
    std::string url = FServer;
    url += "?cmd=";
    // The protocol separates words with "+"; everything else is escaped.
    std::string words;
    std::istringstream in(Text);
    std::string word;
    // Splitting on whitespace turns "cddb read rock 1234abcd" into "cddb+read+rock+1234abcd",
    // whatever spacing the caller used.
    while (in >> word) {
        if (!words.empty()) {
            words += '+';
        }
        char* escaped = curl_easy_escape(curl, word.c_str(), static_cast<int>(word.size()));
        words += escaped != nullptr ? escaped : "";
        curl_free(escaped);
    }
    url += words;
    url += "&hello=user+localhost+Vesk+1.0&proto=6";
    std::string reply;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, TimeoutSeconds);
    // Keeps libcurl from using signals for its timeout.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Makes an HTTP status of 400 or above a failure, so an error page gives nullopt and not a
    // reply.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // A lookup goes to the configured server only, over HTTP or HTTPS.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK) {
        return std::nullopt;
    }
    return reply;
}

std::optional<std::string> TCddbHttp::Query(const TCddbToc& Toc) {
    // Cleared first so that a failed or matchless query leaves nothing for Read to use.
    FMatches.clear();
    std::string command = "cddb query ";
    command += CddbDiscId(Toc);
    command += ' ';
    command += std::to_string(Toc.TrackSectors.size());
    for (const std::int32_t s : Toc.TrackSectors) {
        command += ' ';
        command += std::to_string(s + 150);
    }
    command += ' ';
    command += std::to_string((Toc.LeadOutSector + 150) / 75);
    std::optional<std::string> reply = Command(command);
    if (!reply) {
        return reply;
    }
    // The matches: the rest of the first line for "200", the lines up to "." for "210"
    // and "211".
    std::istringstream lines(*reply);
    std::string line;
    std::getline(lines, line);
    // The >> reads skip the trailing '\r', so "rock 1234abcd Artist / Title\r" gives "rock
    // 1234abcd".
    const auto categoryAndId = [](const std::string& L) {
        std::istringstream words(L);
        std::string category, id;
        words >> category >> id;
        return category + ' ' + id;
    };
    // rfind at position 0 is a prefix test; a reply with any other code leaves FMatches empty.
    if (line.rfind("200", 0) == 0) {
        FMatches.push_back(categoryAndId(line.substr(3)));
    } else if (line.rfind("21", 0) == 0) {
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (line == ".") {
                break;
            }
            FMatches.push_back(categoryAndId(line));
        }
    }
    return reply;
}

std::optional<std::string> TCddbHttp::Read(int Entry) {
    // Rejects indexes outside the last query's matches, which includes any call made before a
    // query.
    if (Entry < 0 || Entry >= static_cast<int>(FMatches.size())) {
        return std::nullopt;
    }
    std::string command = "cddb read ";
    command += FMatches[static_cast<std::size_t>(Entry)];
    return Command(command);
}

} // namespace vesk
