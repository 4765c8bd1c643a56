"""Trains the plate heatmap network on patches from make_patches.py.

Usage:
  train.py --patches '/tmp/det/patches/train_*.npz' --val /tmp/det/patches/val.npz \
           --out /tmp/det/ckpt --minutes 15

Runs on one thread (the machine is shared); patch chunk files are
re-globbed as training goes, so it can start while they are still being
written. Loss: binary cross-entropy over the cells that are not ignored,
positives weighted up, plus a soft Dice term (positive cells are rare).
"""
import argparse
import glob
import os
import sys

import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tools/: pelorin_train
from contract import STRIDE, normalise  # noqa: E402
from make_patches import IGNORE  # noqa: E402
from model import PlateDetectNet  # noqa: E402
from pelorin_train.loop import train_for  # noqa: E402

CROP = 224  # random crops of the 256 patches, on cell boundaries


def load_chunks(pattern, loaded):
    for path in sorted(glob.glob(pattern)):
        if path not in loaded and not path.endswith(".part.npz"):
            try:
                d = np.load(path)
                loaded[path] = (d["x"], d["y"])
            except Exception:  # noqa: BLE001
                pass  # still being written
    xs = np.concatenate([v[0] for v in loaded.values()])
    ys = np.concatenate([v[1] for v in loaded.values()])
    return xs, ys


def batch(xs, ys, idx, rng):
    n = len(idx)
    cells = CROP // STRIDE
    xb = np.empty((n, 1, CROP, CROP), np.float32)
    yb = np.empty((n, 1, cells, cells), np.uint8)
    full = xs.shape[-1] // STRIDE
    for j, i in enumerate(idx):
        ox, oy = rng.integers(0, full - cells + 1, 2)
        xb[j, 0] = normalise(xs[i, oy * STRIDE:oy * STRIDE + CROP, ox * STRIDE:ox * STRIDE + CROP])
        yb[j, 0] = ys[i, oy:oy + cells, ox:ox + cells]
    return torch.from_numpy(xb), torch.from_numpy(yb)


def loss_of(logits, target, pos_weight):
    valid = (target != IGNORE).float()
    pos = (target == 1).float()
    bce = F.binary_cross_entropy_with_logits(logits, pos, reduction="none",
                                             pos_weight=torch.tensor(pos_weight))
    bce = (bce * valid).sum() / valid.sum().clamp(min=1)
    p = torch.sigmoid(logits) * valid
    dice = 1 - (2 * (p * pos).sum() + 1) / (p.sum() + pos.sum() + 1)
    return bce + 0.5 * dice


def evaluate(model, xs, ys, threshold=0.5, size=64):
    """Cell precision and recall on whole 256 patches."""
    model.eval()
    tp = fp = fn = 0
    with torch.no_grad():
        for i in range(0, len(xs), size):
            x = torch.from_numpy(normalise(xs[i:i + size])[:, None])
            p = torch.sigmoid(model(x))[:, 0].numpy() >= threshold
            t = ys[i:i + size]
            tp += int((p & (t == 1)).sum())
            fp += int((p & (t == 0)).sum())
            fn += int((~p & (t == 1)).sum())
    model.train()
    return tp / max(1, tp + fp), tp / max(1, tp + fn)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--patches", required=True)
    ap.add_argument("--val", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--minutes", type=float, default=15)
    ap.add_argument("--batch", type=int, default=16)
    ap.add_argument("--lr", type=float, default=3e-3)
    ap.add_argument("--pos-weight", type=float, default=2.0)
    ap.add_argument("--resume", default="")
    a = ap.parse_args()

    torch.set_num_threads(1)
    torch.manual_seed(5)
    rng = np.random.default_rng(5)
    os.makedirs(a.out, exist_ok=True)

    loaded = {}
    xs, ys = load_chunks(a.patches, loaded)
    d = np.load(a.val)
    vx, vy = d["x"][:512], d["y"][:512]

    model = PlateDetectNet()
    if a.resume:
        model.load_state_dict(torch.load(a.resume))
    opt = torch.optim.AdamW(model.parameters(), lr=a.lr, weight_decay=1e-4)

    def reload():
        nonlocal xs, ys
        xs, ys = load_chunks(a.patches, loaded)

    def loss_of_step():
        x, t = batch(xs, ys, rng.integers(0, len(xs), a.batch), rng)
        return loss_of(model(x), t, a.pos_weight)

    def log(step, seconds, lr, loss):
        print(f"step {step} t={seconds:.0f}s lr={lr:.2e} loss={loss.item():.4f} patches={len(xs)}", flush=True)

    def checkpoint():
        torch.save(model.state_dict(), os.path.join(a.out, "last.pt"))
        prec, rec = evaluate(model, vx, vy)
        print(f"  val cells precision {prec:.3f} recall {rec:.3f}", flush=True)

    step = train_for(a.minutes, model, opt, a.lr, warmup_steps=100, loss_of_step=loss_of_step,
                     reload=reload, reload_every=300, log=log, log_every=50,
                     checkpoint=checkpoint, checkpoint_seconds=180)
    torch.save(model.state_dict(), os.path.join(a.out, "last.pt"))
    prec, rec = evaluate(model, vx, vy)
    print(f"done: {step} steps, val cells precision {prec:.3f} recall {rec:.3f}", flush=True)


if __name__ == "__main__":
    main()
