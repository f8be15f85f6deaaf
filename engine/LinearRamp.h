#pragma once

namespace orvo
{
// A gain that moves to a new target in a straight line over a fixed number of
// samples, then stays there. Used for the threshold, drive and match gains so
// that automation never clicks.
class LinearRamp
{
public:
    // Jumps to `value` with no ramp; later targets ramp over `rampLength` samples.
    void reset (int rampLength, float value) noexcept
    {
        length = rampLength > 0 ? rampLength : 0;
        current = target = value;
        step = 0.0f;
        countdown = 0;
    }

    void setTarget (float newTarget) noexcept
    {
        if (newTarget == target)
            return;

        target = newTarget;
        if (length <= 0)
        {
            current = target;
            countdown = 0;
            return;
        }

        countdown = length;
        step = (target - current) / (float) length;
    }

    float getNextValue() noexcept
    {
        if (countdown <= 0)
            return target;

        --countdown;
        current = countdown == 0 ? target : current + step;
        return current;
    }

    bool isRamping() const noexcept { return countdown > 0; }
    float getTarget() const noexcept { return target; }
    float getCurrentValue() const noexcept { return countdown > 0 ? current : target; }

private:
    float current = 1.0f;
    float target = 1.0f;
    float step = 0.0f;
    int length = 0;
    int countdown = 0;
};
} // namespace orvo
