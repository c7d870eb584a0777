#!/usr/bin/env python3
"""Writes weather.csv, the forecast quick start's table: one row per city
and day from 2012-01-01 to 2015-12-31, the day's mean temperature in °C.

A temperature is the city's seasonal normal (a yearly cycle) plus a
deviation that carries over from one day to the next (an autoregressive
series), a weekly swing and the noise of the day: yesterday's value says
much about today, and the last days and weeks say where the season and the
deviation stand. Deterministic; run it
again to get the same file."""

import csv
import datetime
import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
START = datetime.date(2012, 1, 1)
END = datetime.date(2015, 12, 31)
# City: yearly mean, half the yearly swing, the day of the year of the
# coldest day, the deviation's day-to-day persistence, its noise and the
# noise of the day alone (gone the next day).
CITIES = {"Lakeport": (9.5, 9.0, 20, 0.75, 2.0, 1.5),
          "Sunvale": (17.0, 6.0, 30, 0.6, 1.4, 1.2)}


def rows(seed=20151):
    rng = random.Random(seed)
    result = []
    for city, (mean, swing, coldest, phi, noise, daily) in CITIES.items():
        deviation = 0.0
        day = START
        while day <= END:
            doy = day.timetuple().tm_yday
            normal = mean - swing * math.cos(2 * math.pi * (doy - coldest)
                                             / 365.25)
            deviation = phi * deviation + rng.gauss(0.0, noise)
            weekly = 0.8 * math.sin(2 * math.pi * day.toordinal() / 7.0)
            value = normal + deviation + weekly + rng.gauss(0.0, daily)
            result.append({"city": city, "date": day.isoformat(),
                           "temperature": round(value, 2)})
            day += datetime.timedelta(days=1)
    return result


def main():
    with open(os.path.join(HERE, "weather.csv"), "w", newline="") as f:
        writer = csv.DictWriter(f, ["city", "date", "temperature"])
        writer.writeheader()
        writer.writerows(rows())


if __name__ == "__main__":
    main()
