#ifndef LUMASTREL_JSON_WRAPPER_H
#define LUMASTREL_JSON_WRAPPER_H

// JSON text exchange across the library boundary. Each wrapper keeps its
// standard-library state behind one pointer allocated inside the library and
// hands out only NUL-terminated strings and counts.

#include <json/value.h>

#include "lumastrel/Export.h"

namespace Json {

// Compact one-line text: "{ " members ", " " }", "[ " elements ", " " ]",
// "{}" and "[]" when empty, ending with "\n".
class LUMA_EXPORT FastWriterWrapper
{
public:
    FastWriterWrapper(const Value& value, unsigned int reserve);
    ~FastWriterWrapper();

    unsigned int size() const;
    const char* data() const;

private:
    FastWriterWrapper(const FastWriterWrapper&);
    FastWriterWrapper& operator=(const FastWriterWrapper&);

    struct Internal;
    Internal* m_internal;
};

// Indented text (3 spaces per level, right margin 74), ending with "\n".
class LUMA_EXPORT StyledWriterWrapper
{
public:
    StyledWriterWrapper(const Value& value, unsigned int reserve);
    ~StyledWriterWrapper();

    unsigned int size() const;
    const char* data() const;

private:
    StyledWriterWrapper(const StyledWriterWrapper&);
    StyledWriterWrapper& operator=(const StyledWriterWrapper&);

    struct Internal;
    Internal* m_internal;
};

class LUMA_EXPORT ReaderWrapper
{
public:
    ReaderWrapper();
    ~ReaderWrapper();

    // Parses [begin, end) into root; false on a syntax error.
    bool parse(const char* begin, const char* end, Value& root, bool collectComments);
    // Error text of the last parse; empty after a successful one.
    const char* getFormattedErrorMessages() const;

private:
    ReaderWrapper(const ReaderWrapper&);
    ReaderWrapper& operator=(const ReaderWrapper&);

    struct Internal;
    Internal* m_internal;
};

// Member names of an object (none for null or any other kind of value).
class LUMA_EXPORT MemberNames
{
public:
    explicit MemberNames(const Value& value);
    ~MemberNames();

    unsigned int count() const;
    // Name i; an empty text when i is not below count().
    const char* operator[](unsigned int index) const;

private:
    MemberNames(const MemberNames&);
    MemberNames& operator=(const MemberNames&);

    struct Internal;
    Internal* m_internal;
};

} // namespace Json

#endif
