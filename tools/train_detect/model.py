"""Plate heatmap network: one logit per 4x4 cell of the input.

Strided convolutions go down to stride 16, where dilated convolutions see a
bumper-sized neighbourhood (a plate is known by what surrounds it); the
context then comes back up through stride 8 to stride 4, added to skips
that keep the plate's outline sharp.
"""
import torch
from torch import nn


def cbr(cin, cout, stride=1, dilation=1):
    return nn.Sequential(
        nn.Conv2d(cin, cout, 3, stride, padding=dilation, dilation=dilation, bias=False),
        nn.BatchNorm2d(cout),
        nn.ReLU(inplace=True),
    )


class PlateDetectNet(nn.Module):
    def __init__(self, c=(8, 12, 24, 48, 8)):
        super().__init__()
        c1, c4, c8, c16, ch = c
        self.s2 = cbr(1, c1, 2)
        self.s4 = cbr(c1, c4, 2)
        self.s8 = cbr(c4, c8, 2)
        self.s16 = cbr(c8, c16, 2)
        self.ctx = nn.Sequential(cbr(c16, c16, dilation=2), cbr(c16, c16, dilation=4))
        self.lat16 = nn.Conv2d(c16, c8, 1)
        self.up = nn.Upsample(scale_factor=2, mode="nearest")
        self.fuse8 = cbr(c8, c4)
        self.fuse4 = cbr(c4, ch)
        self.head = nn.Conv2d(ch, 1, 1)

    def forward(self, x):
        f4 = self.s4(self.s2(x))
        f8 = self.s8(f4)
        f16 = self.ctx(self.s16(f8))
        p8 = self.fuse8(self.up(self.lat16(f16)) + f8)
        p4 = self.fuse4(self.up(p8) + f4)
        return self.head(p4)


def multiply_adds(model, h=384, w=512):
    """Multiply-adds of the convolutions for one h x w input."""
    total = 0

    def hook(mod, inp, out):
        nonlocal total
        k = mod.kernel_size[0] * mod.kernel_size[1]
        total += out.numel() * k * mod.in_channels // mod.groups

    handles = [m.register_forward_hook(hook) for m in model.modules() if isinstance(m, nn.Conv2d)]
    with torch.no_grad():
        model.eval()
        model(torch.zeros(1, 1, h, w))
    for hd in handles:
        hd.remove()
    return total
