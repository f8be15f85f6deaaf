#include "engine/HannSmoother.h"

#include <algorithm>
#include <cmath>

namespace orvo
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr int rebuildEvery = 32; // calls
} // namespace

void HannSmoother::prepare (int maxPoints, int maxCount)
{
    // The tables run on past one period so that the steps within a call never wrap.
    const auto size = (std::size_t) (std::max (1, maxPoints) + std::max (1, maxCount) + 1);
    for (auto* table : { &halfCos, &halfSin, &wholeCos, &wholeSin })
        table->assign (size, 0.0);
    setPoints (std::clamp (points, 1, std::max (1, maxPoints)));
}

void HannSmoother::setPoints (int newPoints) noexcept
{
    points = std::clamp (newPoints, 1, (int) halfCos.size());
    const double theta = 2.0 * pi / points;
    double weights = 0.0;
    for (std::size_t k = 0; k < halfCos.size(); ++k)
    {
        halfCos[k] = std::cos (theta * ((double) k + 0.5));
        halfSin[k] = std::sin (theta * ((double) k + 0.5));
        wholeCos[k] = std::cos (theta * (double) k);
        wholeSin[k] = std::sin (theta * (double) k);
        if ((int) k < points)
            weights += 1.0 - halfCos[k];
    }
    scale = 1.0 / weights;
    forget();
}

void HannSmoother::rebuild (const float* curve) noexcept
{
    double s[4] = {}, r[4] = {}, i[4] = {};
    int k = 0;
    for (; k + 4 <= points; k += 4)
        for (int l = 0; l < 4; ++l)
        {
            const double x = curve[k + l];
            s[l] += x;
            r[l] += x * halfCos[(std::size_t) (k + l)];
            i[l] += x * halfSin[(std::size_t) (k + l)];
        }
    for (; k < points; ++k)
    {
        const double x = curve[k];
        s[0] += x;
        r[0] += x * halfCos[(std::size_t) k];
        i[0] += x * halfSin[(std::size_t) k];
    }
    sum = (s[0] + s[1]) + (s[2] + s[3]);
    re = (r[0] + r[1]) + (r[2] + r[3]);
    im = (i[0] + i[1]) + (i[2] + i[3]);
    callsSinceRebuild = 0;
}

void HannSmoother::process (std::int64_t start, const float* curve, int count, float* out) noexcept
{
    if (count <= 0)
        return;

    // The state of out[0]: afresh, or one step on from the last output.
    // A step drops the oldest value and takes in the newest (d = their
    // difference): C <- e^-i theta (C + d e^i theta / 2).
    if (start != nextStart || callsSinceRebuild >= rebuildEvery)
        rebuild (curve);
    else
    {
        const double d = (double) curve[points - 1] - (double) lastOldest;
        const double r = re + d * halfCos[0], i = im + d * halfSin[0];
        sum += d;
        re = r * wholeCos[1] + i * wholeSin[1];
        im = i * wholeCos[1] - r * wholeSin[1];
    }

    // Output j, j steps on: C_j = e^-i theta j (C_0 + sum over m = 1 .. j of
    // d_m e^i theta (m - 1/2)); only the sums run from sample to sample.
    const double re0 = re, im0 = im;
    double running = sum, stepsRe = 0.0, stepsIm = 0.0;
    out[0] = (float) (scale * (running - re0));
    for (int j = 1; j < count; ++j)
    {
        const double d = (double) curve[j + points - 1] - (double) curve[j - 1];
        running += d;
        stepsRe += d * halfCos[(std::size_t) (j - 1)];
        stepsIm += d * halfSin[(std::size_t) (j - 1)];
        const double c = wholeCos[(std::size_t) j], s = wholeSin[(std::size_t) j];
        out[j] = (float) (scale * (running - (c * (re0 + stepsRe) + s * (im0 + stepsIm))));
    }

    const int last = count - 1;
    const double zr = re0 + stepsRe, zi = im0 + stepsIm;
    sum = running;
    re = wholeCos[(std::size_t) last] * zr + wholeSin[(std::size_t) last] * zi;
    im = wholeCos[(std::size_t) last] * zi - wholeSin[(std::size_t) last] * zr;
    lastOldest = curve[last];
    nextStart = start + count;
    ++callsSinceRebuild;
}
} // namespace orvo
