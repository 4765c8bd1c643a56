"""Reading the data folders: photos with their truth files, crop folders
with their labels.csv. Standard library only, so the splits can be listed
and tested without the training stack.
"""
import csv
import glob
import os

# PELORIN_DATA when set (as the tests read it), else the shared data beside
# the repository: <repo>/../shared/data.
DATA_DIR = os.environ.get("PELORIN_DATA") or os.path.normpath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../shared/data"))


def photo_files(folder):
    """The folder's .jpg paths sorted by name: the order every split counts in."""
    return sorted(glob.glob(os.path.join(folder, "*.jpg")))


def truth_of_photo(jpg_path):
    """[(box or None, text)] of the photo's truth file, one per annotated
    plate; box is (x, y, w, h), None where the source gave no box ("- - - -").
    Lines that are not five fields are skipped."""
    out = []
    with open(jpg_path[:-4] + ".txt") as f:
        for line in f:
            parts = line.split()
            if len(parts) != 5:
                continue
            box = None if parts[0] == "-" else tuple(int(v) for v in parts[:4])
            out.append((box, parts[4]))
    return out


def read_labels(folder):
    """labels.csv of a crop folder as dicts in file order, each with "path"
    (the crop's path) added to the columns (file, plate, and state in us_crops)."""
    with open(os.path.join(folder, "labels.csv"), newline="") as f:
        rows = list(csv.DictReader(f))
    for row in rows:
        row["path"] = os.path.join(folder, row["file"])
    return rows
