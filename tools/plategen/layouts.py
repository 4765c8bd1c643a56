"""What each region's plates are made of.

Slots of a layout: L letter, D digit, A letter or digit, S two small letters
stacked (counted in the label only where the region says so). Drawn but
never labelled: '-' dash, ' ' gap, '.' dot, '|' the region's emblem.
"""
from dataclasses import dataclass, field

ALL_LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
# Most US states leave out I, O and Q on standard issue (they read as 1 and 0).
US_LETTERS = "ABCDEFGHJKLMNPRSTUVWXYZ"
DIGITS = "0123456789"

# Colours are RGB.
WHITE = (236, 236, 232)
BLUE_INK = (24, 40, 120)
BLACK_INK = (22, 22, 22)
RED_INK = (160, 24, 30)
MAROON_INK = (110, 20, 30)
GREEN_INK = (20, 90, 40)


@dataclass
class Layout:
    slots: str
    weight: float = 1.0
    top: list = None      # overrides the region's top band texts
    bottom: list = None   # overrides the region's bottom band texts
    ground: tuple = None  # overrides the region's background
    ink: tuple = None


@dataclass
class Region:
    code: str
    kind: str                     # "us", "eu", "br": plate size and trim
    layouts: list
    top: list = field(default_factory=list)     # texts of the top band ("" none)
    bottom: list = field(default_factory=list)  # texts of the bottom band
    ground: tuple = WHITE
    ink: tuple = BLUE_INK
    band_ink: tuple = None        # the bands' colour; the ink's when None
    emblem: str = "sticker"       # what '|' draws: outline, keystone, orange, peach, flag, tree, sticker, crest
    letters: str = US_LETTERS
    stacked_counts: bool = False  # whether S slots are part of the number
    eu_code: str = ""             # the EU strip's country code ("" no strip)


def _vanity():
    return [Layout("AAAAAA", 0.08), Layout("AAAAA", 0.05), Layout("AAAAAAA", 0.05)]


US = [
    Region("ca", "us", [Layout("DLLLDDD", 5), Layout("DLLLDDD", 0.4, bottom=["DEALER"])] + _vanity(),
           top=["California"], bottom=["dmv.ca.gov", ""], ink=BLUE_INK, band_ink=RED_INK, emblem="sticker"),
    Region("tx", "us", [Layout("LLL|DDDD", 4), Layout("LLD-LDDD", 1), Layout("LLL-DDL", 0.7), Layout("LLL-DDD", 0.5)]
           + _vanity(),
           top=["TEXAS"], bottom=["THE LONE STAR STATE", "LONE STAR STATE"], ink=BLACK_INK, emblem="outline"),
    Region("fl", "us", [Layout("LLL|LDD", 3), Layout("LLLL|DD", 1), Layout("DDD|LLL", 1), Layout("LLL|DDD", 1)]
           + _vanity(), top=["FLORIDA", "MYFLORIDA.COM"], bottom=["SUNSHINE STATE", "MIAMI-DADE", "ORANGE", "BROWARD"],
           ink=GREEN_INK, emblem="orange"),
    # The state's outline stands between the letters and the digits; commercial
    # plates carry it before their last two letters.
    Region("ny", "us", [Layout("LLL|DDDD", 5), Layout("DDDDD|LL", 0.6, bottom=["COMMERCIAL"]),
                        Layout("LLL DDDD", 1, bottom=["EXCELSIOR"], ground=(220, 210, 160), ink=BLUE_INK),
                        Layout("TDDDDDDC", 0.3, top=["NEW YORK"], bottom=["T&LC", "TLC"], ground=(238, 238, 238),
                               ink=BLACK_INK),
                        Layout("DLDD", 0.3, top=["NYC TAXI", "TAXI"], bottom=["NEW YORK"], ground=(240, 200, 20),
                               ink=BLACK_INK),
                        Layout("SLLL-DDDD", 0.3)] + _vanity(),
           top=["NEW YORK"], bottom=["EMPIRE STATE", "EXCELSIOR"], ink=BLUE_INK, emblem="outline"),
    Region("pa", "us", [Layout("LLL|DDDD", 6), Layout("SLL|DDDD", 0.3)] + _vanity(),
           top=["visitPA.com", "PENNSYLVANIA"], bottom=["PENNSYLVANIA", "KEYSTONE STATE"], ink=BLUE_INK,
           emblem="keystone"),
    Region("il", "us", [Layout("LL DDDDD", 4), Layout("LLL DDDD", 1), Layout("DDDDDDD", 0.5)] + _vanity(),
           top=["ILLINOIS"], bottom=["LAND OF LINCOLN"], ink=MAROON_INK, emblem="sticker"),
    Region("oh", "us", [Layout("LLL DDDD", 5), Layout("LLL|DDDD", 1)] + _vanity(),
           top=["OHIO"], bottom=["BIRTHPLACE OF AVIATION", ""], ink=BLUE_INK, emblem="outline"),
    Region("ga", "us", [Layout("LLL DDDD", 4), Layout("LLL|DDDD", 1)] + _vanity(),
           top=["GEORGIA"], bottom=["FULTON COUNTY", "COBB COUNTY", "GWINNETT COUNTY", "DEKALB"], ink=BLACK_INK,
           emblem="peach"),
    Region("nc", "us", [Layout("LLL-DDDD", 5)] + _vanity(),
           top=["FIRST IN FLIGHT", "NORTH CAROLINA"], bottom=["FIRST IN FREEDOM", "NORTH CAROLINA"], ink=BLUE_INK,
           band_ink=RED_INK),
    Region("mi", "us", [Layout("LLL DDDD", 4), Layout("DLLDDD", 1)] + _vanity(),
           top=["PURE MICHIGAN", "MICHIGAN"], bottom=["MICHIGAN", "GREAT LAKES"], ink=BLUE_INK),
    Region("nj", "us", [Layout("LDD|LLL", 3), Layout("LLL|DDL", 3), Layout("LLL-DDL", 0.5)] + _vanity(),
           top=["NEW JERSEY"], bottom=["GARDEN STATE"], ground=(226, 214, 160), ink=BLACK_INK, emblem="outline"),
    Region("va", "us", [Layout("LLL-DDDD", 6), Layout("SLL-DDDD", 0.3)] + _vanity(),
           top=["VIRGINIA", "Virginia"], bottom=["VIRGINIA IS FOR LOVERS", ""], ink=BLUE_INK, stacked_counts=True),
    Region("wa", "us", [Layout("LLLDDDD", 5), Layout("DDD-LLL", 1)] + _vanity(),
           top=["Washington"], bottom=["EVERGREEN STATE", ""], ink=BLUE_INK, emblem="sticker"),
    Region("az", "us", [Layout("LLLDDDD", 4), Layout("LLL-DDD", 1)] + _vanity(),
           top=["ARIZONA"], bottom=["GRAND CANYON STATE"], ground=(230, 200, 150), ink=MAROON_INK),
    Region("ma", "us", [Layout("DLLLDD", 3), Layout("DLLDDD", 2), Layout("DLLLDD", 0.4, bottom=["DEALER"])]
           + _vanity(), top=["Massachusetts"], bottom=["THE SPIRIT OF AMERICA"], ink=RED_INK),
    Region("tn", "us", [Layout("LLL-DDD", 3), Layout("DLL-DDD", 1)] + _vanity(),
           top=["TENNESSEE"], bottom=["DAVIDSON COUNTY", "SHELBY COUNTY", "KNOX COUNTY"], ink=BLUE_INK),
    Region("md", "us", [Layout("DLL|DDDD", 4), Layout("DLLDDDD", 1)] + _vanity(),
           top=["MARYLAND", "Maryland"], bottom=["", "CHESAPEAKE BAY"], ink=BLACK_INK, emblem="flag"),
    Region("id", "us", [Layout("DL DDDDD", 3), Layout("DL DDDD", 2)] + _vanity(),
           top=["IDAHO"], bottom=["FAMOUS POTATOES"], ink=RED_INK, stacked_counts=True),
    Region("wi", "us", [Layout("LLL-DDDD", 5)] + _vanity(),
           top=["WISCONSIN"], bottom=["AMERICA'S DAIRYLAND"], ink=BLACK_INK),
    Region("nh", "us", [Layout("DDDDDDD", 3), Layout("LLL DDDD", 2)] + _vanity(),
           top=["NEW HAMPSHIRE"], bottom=["LIVE FREE OR DIE"], ink=GREEN_INK),
    Region("dc", "us", [Layout("LL-DDDD", 5)] + _vanity(),
           top=["DISTRICT OF COLUMBIA"], bottom=["TAXATION WITHOUT REPRESENTATION"], ink=BLUE_INK, band_ink=RED_INK),
]

EU = [
    Region("nl", "eu", [Layout("LL-DDD-L"), Layout("DD-LLL-D"), Layout("LL-DD-LL"), Layout("D-LLL-DD")],
           ground=(240, 196, 20), ink=BLACK_INK, letters="BDFGHJKLNPRSTVXZ", eu_code="NL"),
    Region("sk", "eu", [Layout("LL|DDDLL")], ink=BLACK_INK, emblem="crest", letters=ALL_LETTERS, eu_code="SK"),
    Region("cz", "eu", [Layout("DLD DDDD"), Layout("DLL DDDD")], ink=BLACK_INK, letters=ALL_LETTERS, eu_code="CZ"),
    Region("pl", "eu", [Layout("LL DDDDD"), Layout("LLL DDLL"), Layout("LL DDDLL")], ink=BLACK_INK,
           letters=ALL_LETTERS, eu_code="PL"),
    Region("it", "eu", [Layout("LL DDDLL")], ink=BLACK_INK, letters=ALL_LETTERS, eu_code="I"),
    Region("fr", "eu", [Layout("LL-DDD-LL")], ink=BLACK_INK, letters=ALL_LETTERS, eu_code="F"),
    Region("es", "eu", [Layout("DDDD LLL")], ink=BLACK_INK, letters="BCDFGHJKLMNPRSTVWXYZ", eu_code="E"),
    Region("at", "eu", [Layout("L DDDD L"), Layout("LL DDD L")], ink=BLACK_INK, emblem="crest",
           letters=ALL_LETTERS, eu_code="A"),
    Region("be", "eu", [Layout("D-LLL-DDD")], ink=RED_INK, letters=ALL_LETTERS, eu_code="B"),
    Region("hu", "eu", [Layout("LLL-DDD")], ink=BLACK_INK, letters=ALL_LETTERS, eu_code="H"),
]

BR = [
    Region("br", "br", [Layout("LLL-DDDD", 1), Layout("LLLDLDD", 1)], letters=ALL_LETTERS,
           top=["SP - SAO PAULO", "RJ - RIO DE JANEIRO", "PR - CURITIBA", "MG - BELO HORIZONTE"], ink=BLACK_INK),
]

REGIONS = {r.code: r for r in US + EU + BR}
GROUPS = {"us": [r.code for r in US], "eu": [r.code for r in EU], "br": [r.code for r in BR]}
