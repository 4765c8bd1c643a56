"""The plate reader network: fully convolutional, width becomes CTC time.

Input  [N, 1, 32, 128] standardised grey.
Output [N, 37, 1, 32] raw class scores (logits) per time step; class 0 is
the CTC blank. No recurrent layers, so OpenCV's DNN importer runs it.
"""
import os
import sys

import torch
from torch import nn

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tools/: pelorin_train
from pelorin_train.reader import NUM_CLASSES  # noqa: E402


def block(cin, cout, k=3, pad=1, dil=1):
    return nn.Sequential(
        nn.Conv2d(cin, cout, k, padding=pad, dilation=dil, bias=False),
        nn.BatchNorm2d(cout),
        nn.ReLU(inplace=True),
    )


class PlateNet(nn.Module):
    def __init__(self):
        super().__init__()
        self.features = nn.Sequential(
            block(1, 16), nn.MaxPool2d(2),                 # 16 x 64
            block(16, 32), nn.MaxPool2d(2),                # 8 x 32
            block(32, 64), nn.MaxPool2d((2, 1)),           # 4 x 32
            block(64, 96), nn.MaxPool2d((2, 1)),           # 2 x 32
            block(96, 128, k=(2, 3), pad=(0, 1)),          # 1 x 32
            # Wider context along the row: neighbouring glyphs and spacing.
            block(128, 128, k=(1, 3), pad=(0, 2), dil=(1, 2)),
        )
        self.dropout = nn.Dropout2d(0.1)
        self.classify = nn.Conv2d(128, NUM_CLASSES, 1)

    def forward(self, x):
        return self.classify(self.dropout(self.features(x)))


if __name__ == "__main__":
    m = PlateNet()
    print(sum(p.numel() for p in m.parameters()), "parameters")
    print(m(torch.zeros(2, 1, 32, 128)).shape)
