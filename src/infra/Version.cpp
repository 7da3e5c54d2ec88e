/*
 * Fills a version record from plain numbers and two texts, a revision and a build date. The record
 * starts all zero, so a part that its text does not supply stays 0.
 */
#include "infra/Version.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace Orvane {
namespace Infra {

CVersion::CVersion()
    : majorVersion(0), minorVersion(0), revision(0), sourceRevision(0), year(0), month(0), day(0)
{
    std::memset(name, 0, sizeof(name));
}

CVersion::CVersion(const char* nameText, int major, int minor, int rev, const char* revisionText,
                   const char* dateText)
    : CVersion()
{
    // The buffer is already zeroed and the last byte is never written, so a cut name still ends in
    // NUL.
    if (nameText) std::strncpy(name, nameText, sizeof(name) - 1);
    majorVersion = major;
    minorVersion = minor;
    revision = rev;

    if (revisionText && *revisionText) {
        // For "$Rev: 25730 $" the skipped set takes "$Rev:", then %d passes the blank and reads
        // 25730.
        if (std::isdigit(static_cast<unsigned char>(revisionText[0])))
            std::sscanf(revisionText, "%d", &sourceRevision);
        else
            std::sscanf(revisionText, "%*[$a-zA-Z:]%d", &sourceRevision);
    }

    if (dateText && std::strlen(dateText) >= 3) {
        static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        month = 13;
        for (int i = 0; i < 12; ++i) {
            if (std::strncmp(dateText, months[i], 3) == 0) {
                month = i + 1;
                break;
            }
        }
        // "Jan  8 2019" leaves "  8 2019" here; %d skips the padding, giving day 8 and year 2019.
        std::sscanf(dateText + 3, "%d %d", &day, &year);
    }
}

} // namespace Infra
} // namespace Orvane
