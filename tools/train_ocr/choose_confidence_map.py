"""The countries' confidence maps, from `alpr_bench --reports FILE` lines
(country, image, reading, confidence, correct/wrong/none) of the calib
photos and the held-out crops only, never the odd halves:

    python3 choose_confidence_map.py FILE

Per country: the least raw confidence t, at least 90 in steps of 0.5, above
which at least 98 % of the results are right; `confidence_map = t:90` when t
is above 90, else no map.
"""
import sys
from collections import defaultdict


def main():
    results = defaultdict(list)
    with open(sys.argv[1]) as lines:
        for line in lines:
            country, _image, _reading, confidence, verdict = line.rstrip("\n").split("\t")
            results[country].append((float(confidence), verdict == "correct"))
    for country, found in sorted(results.items()):
        chosen = None
        for step in range(20):
            t = 90 + step / 2
            above = [right for confidence, right in found if confidence > t]
            if above and sum(above) / len(above) >= 0.98:
                chosen = t
                break
        above_90 = [right for confidence, right in found if confidence > 90]
        advice = "no map" if chosen == 90 else (f"confidence_map = {chosen:g}:90" if chosen else "no t found")
        print(f"{country}: {len(found)} results, {len(above_90)} above 90 of which {sum(above_90)} right; {advice}")


if __name__ == "__main__":
    main()
