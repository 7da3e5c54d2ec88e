#ifndef ORVANE_INFRA_FUNCTION_H
#define ORVANE_INFRA_FUNCTION_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace Orvane {
namespace Infra {

// Delegate kinds.
enum : std::uint32_t
{
    functionEmpty = 0,            // nothing bound
    functionMember = 1,           // member function of the object
    functionPointer = 2,          // free function
    functionTagFirst = 16,        // 16 and above: member function bound with a type tag
    functionWildcard = 0xFFFFFFFFu  // matches any tag; only for detaching
};

namespace Detail {

// Reports a call of a delegate of an invalid kind (an empty one included).
// The library's own code logs it at error level (Function.cpp). This header
// is also installed for applications, whose calls write the same line to
// standard error themselves: the library's log is not part of its interface.
#ifdef LUMA_LIBRARY_BUILD
void printInvalidFunction(std::uint32_t kind, const char* typeName);
#else
inline void printInvalidFunction(std::uint32_t kind, const char* typeName)
{
    std::fprintf(stderr, "FUNCTION_FUNCTION::operator() invalid function type : %u, typeid : %s\n", kind,
                 typeName ? typeName : "(null)");
}
#endif

class CUnknownClass;
typedef void (CUnknownClass::*UnknownMember)();

// Member-function pointers are two words on this ABI. They are stored whole
// and compared byte by byte; a free function fills the first word.
enum { functionStorageSize = sizeof(UnknownMember) };
static_assert(functionStorageSize >= sizeof(void (*)()), "function storage too small");

// The delegate with result R and call arguments Args (see TFunction0 to
// TFunction6 below). A copyable value: function, object, kind, type name,
// plus the typed call thunk for member bindings.
template <class R, class... Args>
class TFunctionImpl
{
public:
    typedef R (*Proc)(Args...);

    TFunctionImpl()
        : m_object(nullptr), m_kind(functionEmpty), m_typeName(nullptr), m_invoke(nullptr)
    {
        std::memset(m_function, 0, sizeof(m_function));
    }

    // Free function; a null function gives an empty delegate.
    TFunctionImpl(Proc proc)
        : m_object(nullptr), m_kind(proc ? functionPointer : functionEmpty), m_typeName(nullptr),
          m_invoke(nullptr)
    {
        store(proc);
    }

    // Member function of an object (kind 1), optionally naming the object's class.
    template <class C, class O>
    TFunctionImpl(R (C::*member)(Args...), O* object, const char* typeName = nullptr)
    {
        bindMember<C>(member, static_cast<C*>(object), functionMember, typeName);
    }
    template <class C, class O>
    TFunctionImpl(R (C::*member)(Args...) const, const O* object, const char* typeName = nullptr)
    {
        bindMember<C>(member, static_cast<const C*>(object), functionMember, typeName);
    }

    // Member function with an explicit kind (a type tag of 16 or more, or
    // functionWildcard to detach every tag of this function and object).
    template <class C, class O>
    TFunctionImpl(R (C::*member)(Args...), O* object, std::uint32_t kind, const char* typeName)
    {
        bindMember<C>(member, static_cast<C*>(object), kind, typeName);
    }
    template <class C, class O>
    TFunctionImpl(R (C::*member)(Args...) const, const O* object, std::uint32_t kind,
                  const char* typeName)
    {
        bindMember<C>(member, static_cast<const C*>(object), kind, typeName);
    }

    R operator()(Args... args) const
    {
        if (m_kind == functionPointer) {
            Proc proc;
            std::memcpy(&proc, m_function, sizeof(proc));
            return proc(std::forward<Args>(args)...);
        }
        if ((m_kind == functionMember || (m_kind >= functionTagFirst && m_kind != functionWildcard))
            && m_invoke != nullptr)
            return m_invoke(m_object, m_function, std::forward<Args>(args)...);
        printInvalidFunction(m_kind, m_typeName);
        return R();
    }

    bool empty() const { return m_kind == functionEmpty; }
    std::uint32_t getKind() const { return m_kind; }
    void* getObject() const { return m_object; }
    const char* getTypeName() const { return m_typeName; }

    bool operator==(const TFunctionImpl& other) const
    {
        bool sameFunction = std::memcmp(m_function, other.m_function, sizeof(m_function)) == 0;
        if (m_kind >= functionTagFirst && other.m_kind >= functionTagFirst) {
            if (!sameFunction || m_object != other.m_object)
                return false;
            return m_kind == functionWildcard || other.m_kind == functionWildcard
                || m_kind == other.m_kind;
        }
        if (m_kind != other.m_kind)
            return false;
        if (m_kind == functionMember)
            return sameFunction && m_object == other.m_object;
        if (m_kind == functionPointer)
            return sameFunction;
        return true;
    }
    bool operator!=(const TFunctionImpl& other) const { return !(*this == other); }

private:
    typedef R (*Invoke)(void* object, const unsigned char* function, Args&&... args);

    template <class T>
    void store(const T& function)
    {
        static_assert(sizeof(T) <= sizeof(m_function), "function does not fit");
        std::memset(m_function, 0, sizeof(m_function));
        std::memcpy(m_function, &function, sizeof(T));
    }

    // Kept out of line: once inlined where the object is known, g++ warns
    // about the virtual-call path of the member pointer on small objects.
    template <class C, class M>
    __attribute__((noinline)) static R invokeMember(void* object, const unsigned char* function, Args&&... args)
    {
        M member;
        std::memcpy(&member, function, sizeof(member));
        return (static_cast<C*>(object)->*member)(std::forward<Args>(args)...);
    }

    template <class C, class M, class P>
    void bindMember(M member, P* object, std::uint32_t kind, const char* typeName)
    {
        store(member);
        m_object = const_cast<void*>(static_cast<const void*>(object));
        m_kind = kind;
        m_typeName = typeName;
        m_invoke = &invokeMember<P, M>;
    }

    unsigned char m_function[functionStorageSize];
    void* m_object;
    std::uint32_t m_kind;
    const char* m_typeName;
    Invoke m_invoke;
};

} // namespace Detail

// Delegates of 0 to 6 call arguments: TFunctionN<Result, Arg1, ..., ArgN>.
template <class R>
using TFunction0 = Detail::TFunctionImpl<R>;
template <class R, class A1>
using TFunction1 = Detail::TFunctionImpl<R, A1>;
template <class R, class A1, class A2>
using TFunction2 = Detail::TFunctionImpl<R, A1, A2>;
template <class R, class A1, class A2, class A3>
using TFunction3 = Detail::TFunctionImpl<R, A1, A2, A3>;
template <class R, class A1, class A2, class A3, class A4>
using TFunction4 = Detail::TFunctionImpl<R, A1, A2, A3, A4>;
template <class R, class A1, class A2, class A3, class A4, class A5>
using TFunction5 = Detail::TFunctionImpl<R, A1, A2, A3, A4, A5>;
template <class R, class A1, class A2, class A3, class A4, class A5, class A6>
using TFunction6 = Detail::TFunctionImpl<R, A1, A2, A3, A4, A5, A6>;

} // namespace Infra
} // namespace Orvane

#endif
