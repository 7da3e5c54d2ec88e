#ifndef ORVANE_API_PICTURENAMETABLE_H
#define ORVANE_API_PICTURENAMETABLE_H

#include <cstddef>

#include <json/value.h>

// A fixed table from names the device sends to the small numbers of the
// picture-event records. Tables are constant data: decoders on any thread
// read them at any time, for the library's whole life.
struct PictureName
{
    const char* name;
    int value;
};

class CPictureNameTable
{
public:
    template <std::size_t N>
    constexpr explicit CPictureNameTable(const PictureName (&entries)[N])
        : m_entries(entries), m_count(N)
    {
    }

    // Exact, case-sensitive match; 0 for a name the table does not hold.
    int lookup(const char* text, std::size_t length) const;
    // The number of a JSON text; anything that is not text gives 0.
    int lookup(const Json::Value& value) const;
    std::size_t size() const { return m_count; }

private:
    const PictureName* m_entries;
    std::size_t m_count;
};

// Scene classes (48 names, 1 .. 49) and colours (29 names, "Other" 0).
extern const CPictureNameTable SceneClassTable;
extern const CPictureNameTable ColorTable;
// "WearGlasses" 1 .. "SunGlasses" 14.
extern const CPictureNameTable FaceFeatureTable;
// Riders' emotions ("Normal" 1 .. "Scream" 12) and non-motor kinds
// ("Tricycle" 1 .. "CoachMotorcycle" 12).
extern const CPictureNameTable NonMotorEmotion;
extern const CPictureNameTable NonMotorCategory;

#endif
