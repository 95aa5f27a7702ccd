// Making the two ICC profiles with Little CMS, their creation date fixed.
#include "iccprofile.h"

#include <lcms2.h>

#include <cstring>
#include <mutex>

namespace filmarchive {

namespace {

// An ICC profile with sRGB primaries and D65 white: the sRGB transfer, or
// linear. The creation date in the profile header is fixed so that the same
// picture always gives the same bytes.
std::vector<std::uint8_t> makeprofile(Encoding encoding)
{
    cmsHPROFILE profile = nullptr;
    if (encoding == Encoding::Srgb) {
        profile = cmsCreate_sRGBProfile();
    } else {
        const cmsCIExyY white{0.3127, 0.3290, 1.0};
        const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
        cmsToneCurve* curves[3] = {linear, linear, linear};
        profile = cmsCreateRGBProfile(&white, &primaries, curves);
        cmsFreeToneCurve(linear);
        cmsMLU* description = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(description, "en", "US", "Linear sRGB (BT.709 primaries, D65, gamma 1.0)");
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
        cmsMLUfree(description);
    }
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    // Header bytes 24..35: year, month, day, hours, minutes, seconds.
    const std::uint8_t fixeddate[12] = {0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    if (bytes.size() >= 36)
        std::memcpy(bytes.data() + 24, fixeddate, sizeof fixeddate);
    return bytes;
}

}  // namespace

const std::vector<std::uint8_t>& iccprofile(Encoding encoding)
{
    static std::once_flag once;
    static std::vector<std::uint8_t> profiles[2];
    std::call_once(once, [] {
        profiles[0] = makeprofile(Encoding::Srgb);
        profiles[1] = makeprofile(Encoding::Linear);
    });
    return profiles[encoding == Encoding::Srgb ? 0 : 1];
}

}  // namespace filmarchive
