/*
 * Wraps the JSON writers, the reader and the list of member names in classes that hold one private
 * pointer and hand out plain pointers and sizes. The writers and the name list do their work in
 * the constructor, and the accessors just read the stored result. The private object may be null
 * after a failed allocation, so accessors check it and answer with an empty result. The reader is
 * different: parse only records the outcome, and the error text is built when it is first asked
 * for.
 */
#include "lumastrel/JsonWrapper.h"

#include <new>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/writer.h>

#include "json/WireWriter.h"

namespace Json {

namespace {

// Text and size of a writer wrapper's text; an empty text when its private
// object could not be made.
template <typename Internal>
const char* textData(const Internal* in)
{
    // The pointer belongs to the wrapper's private object and ends with it.
    return in ? in->text.c_str() : "";
}

template <typename Internal>
unsigned int textSize(const Internal* in)
{
    return in ? static_cast<unsigned int>(in->text.size()) : 0;
}

} // namespace

// ---- compact writer ----

struct FastWriterWrapper::Internal
{
    std::string text;
};

FastWriterWrapper::FastWriterWrapper(const Value& value, unsigned int reserve)
    : m_internal(new (std::nothrow) Internal)
{
    if (!m_internal)
        return;
    try {
        // Only a size hint, but a size the string cannot reserve throws and leaves the text empty.
        m_internal->text.reserve(reserve);
        Orvane::JsonUtil::writeCompact(value, m_internal->text);
    } catch (...) {
        // Drops a half-written text, so callers see either the whole document or nothing.
        m_internal->text.clear();
    }
}

FastWriterWrapper::~FastWriterWrapper()
{
    delete m_internal;
}

unsigned int FastWriterWrapper::size() const
{
    return textSize(m_internal);
}

const char* FastWriterWrapper::data() const
{
    return textData(m_internal);
}

// ---- styled writer ----

struct StyledWriterWrapper::Internal
{
    std::string text;
    StyledWriter writer;  // indent 3, right margin 74
};

StyledWriterWrapper::StyledWriterWrapper(const Value& value, unsigned int reserve)
    : m_internal(new (std::nothrow) Internal)
{
    if (!m_internal)
        return;
    try {
        m_internal->text.reserve(reserve);
        m_internal->text.clear();
        m_internal->text.append(m_internal->writer.write(value));
    } catch (...) {
        m_internal->text.clear();
    }
}

StyledWriterWrapper::~StyledWriterWrapper()
{
    delete m_internal;
}

unsigned int StyledWriterWrapper::size() const
{
    return textSize(m_internal);
}

const char* StyledWriterWrapper::data() const
{
    return textData(m_internal);
}

// ---- reader ----

struct ReaderWrapper::Internal
{
    Reader reader;
    std::string errors;
    // While not empty, it takes the place of the reader's own messages.
    std::string failure;  // reason when the reader itself gave up by throwing
    // True from a parse until its error text is first asked for.
    bool stale = false;
};

ReaderWrapper::ReaderWrapper() : m_internal(new (std::nothrow) Internal) {}

ReaderWrapper::~ReaderWrapper()
{
    delete m_internal;
}

bool ReaderWrapper::parse(const char* begin, const char* end, Value& root, bool collectComments)
{
    if (!m_internal)
        return false;
    // Set before the first exit, so a rejected range also replaces the messages of an earlier
    // parse.
    m_internal->stale = true;
    m_internal->failure.clear();
    if (!begin || !end || end < begin) {
        // Uses the layout of the reader's own messages; the position is fixed and does not locate
        // the fault.
        m_internal->failure = "* Line 1, Column 1\n  invalid text range\n";
        return false;
    }
    try {
        return m_internal->reader.parse(begin, end, root, collectComments);
    } catch (const std::exception& e) {
        // The reader throws on nesting beyond its stack limit and on memory
        // shortage; both are a failed parse for the caller.
        m_internal->failure = std::string("* Line 1, Column 1\n  ") + e.what() + "\n";
    } catch (...) {
        m_internal->failure = "* Line 1, Column 1\n  parse aborted\n";
    }
    return false;
}

const char* ReaderWrapper::getFormattedErrorMessages() const
{
    if (!m_internal)
        return "";
    if (m_internal->stale) {
        try {
            // Rebuilding the cached text ends the life of pointers returned before the last parse.
            m_internal->errors = m_internal->failure.empty()
                                     ? m_internal->reader.getFormattedErrorMessages()
                                     : m_internal->failure;
        } catch (...) {
            m_internal->errors.clear();
        }
        // Cleared even when building failed, so the text then stays empty until the next parse.
        m_internal->stale = false;
    }
    return m_internal->errors.c_str();
}

// ---- member names ----

struct MemberNames::Internal
{
    std::vector<std::string> names;
};

MemberNames::MemberNames(const Value& value) : m_internal(new (std::nothrow) Internal)
{
    // getMemberNames accepts only objects and null; other kinds simply leave the list empty.
    if (!m_internal || value.type() != objectValue)
        return;
    try {
        // The names are copies, so later changes to the value do not show here.
        m_internal->names = value.getMemberNames();
    } catch (...) {
        m_internal->names.clear();
    }
}

MemberNames::~MemberNames()
{
    delete m_internal;
}

unsigned int MemberNames::count() const
{
    return m_internal ? static_cast<unsigned int>(m_internal->names.size()) : 0;
}

const char* MemberNames::operator[](unsigned int index) const
{
    // An index past the end gives the same "" as a member with an empty name; count() tells them
    // apart.
    if (!m_internal || index >= m_internal->names.size())
        return "";
    return m_internal->names[index].c_str();
}

} // namespace Json
