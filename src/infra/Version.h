#ifndef ORVANE_INFRA_VERSION_H
#define ORVANE_INFRA_VERSION_H

namespace Orvane {
namespace Infra {

// Version record every component reports.
struct CVersion
{
    CVersion();
    // name: cut to 31 characters. revisionText: a number, or a revision
    // keyword text ("$Rev: 25730 $"), or empty. dateText: the compiler's date
    // form ("Jan  8 2019"); an unknown month name gives month 13.
    CVersion(const char* name, int major, int minor, int revision, const char* revisionText,
             const char* dateText);

    char name[32];
    int majorVersion;
    int minorVersion;
    int revision;
    int sourceRevision;
    int year;
    int month;
    int day;
};

} // namespace Infra
} // namespace Orvane

#endif
