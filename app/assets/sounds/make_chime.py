#!/usr/bin/env python3
"""Makes the notification chime, notification-chime.wav, from two bell-like
tones with a soft attack and an exponential fade.

The chime is the project's own work, released with the application under
CC BY 4.0 and credited on the about screen. Run from this folder after
changing it; the .wav file is kept in the repository so that a build needs
no sound tools.
"""
import math
import struct
import wave

RATE = 44100
SECONDS = 0.9
# (start in seconds, frequency in Hz, peak level)
NOTES = [(0.0, 1318.5, 0.42), (0.12, 1975.5, 0.34)]
PARTIALS = [(1.0, 1.0), (2.0, 0.18), (3.0, 0.06)]  # (multiple, level)
ATTACK = 0.008
DECAY = 5.5  # per second


def sample(t):
    value = 0.0
    for start, freq, level in NOTES:
        u = t - start
        if u < 0:
            continue
        envelope = min(1.0, u / ATTACK) * math.exp(-DECAY * u)
        for multiple, partial in PARTIALS:
            value += level * partial * envelope * math.sin(2 * math.pi * freq * multiple * u)
    return value


def main():
    frames = bytearray()
    count = int(RATE * SECONDS)
    for i in range(count):
        t = i / RATE
        # A short fade at the very end so the file never ends in a click.
        tail = min(1.0, (count - i) / (0.02 * RATE))
        frames += struct.pack("<h", int(max(-1.0, min(1.0, sample(t) * tail)) * 32767))
    with wave.open("notification-chime.wav", "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(bytes(frames))


if __name__ == "__main__":
    main()
