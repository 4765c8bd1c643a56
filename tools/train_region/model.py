"""A small convolutional classifier of a colour plate crop into its state."""
import torch
from torch import nn


def block(cin, cout):
    return nn.Sequential(nn.Conv2d(cin, cout, 3, padding=1, bias=False), nn.BatchNorm2d(cout), nn.ReLU(inplace=True),
                         nn.MaxPool2d(2))


class StateNet(nn.Module):
    # 3x48x96 -> 24x24x48 -> 48x12x24 -> 64x6x12 -> 96x3x6: the layout of the
    # plate (name on top or bottom, colour bands) survives to the last layer.
    def __init__(self, classes):
        super().__init__()
        self.features = nn.Sequential(block(3, 24), block(24, 48), block(48, 64), block(64, 96))
        self.head = nn.Sequential(nn.Flatten(), nn.Dropout(0.4), nn.Linear(96 * 3 * 6, classes))

    def forward(self, x):
        return self.head(self.features(x))
