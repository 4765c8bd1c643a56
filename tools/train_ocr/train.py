"""Trains the plate reader with CTC on synthetic and even-half real crops.

Usage:
  train.py --synth '/tmp/ocr/synth_train_*.npz' --real /tmp/ocr/real_train.npz \
           --val /tmp/ocr/synth_val.npz --real-val /tmp/ocr/real_val.npz \
           --out /tmp/ocr/ckpt --minutes 25 [--resume old.pt]

Keeps last.pt and best.pt (best sequence accuracy on the real validation
crops, which never come from the held-out photos; with --best-by mean, the
mean of that and the synthetic validation's, so that a run which learns the
street crops cannot keep a checkpoint that has lost clean print).

--countries us,eu trains on those countries' real crops only (and judges
best.pt on theirs); --photo-share 0.6 draws 60 % of the real part from photo
cuts, the rest from the crop folders, whatever their counts.

Runs on one thread: on a shared two-core machine OpenMP's spinning threads
cost more than they give. Synthetic chunk files are re-globbed every epoch,
so training can start while the renderer is still writing them.
"""
import argparse
import glob
import os
import sys

import cv2
import numpy as np
import torch
from torch import nn

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tools/: pelorin_train
from model import PlateNet  # noqa: E402
from pelorin_train.loop import train_for  # noqa: E402
from pelorin_train.reader import BLANK, encode, greedy_decode, normalise  # noqa: E402


def load(path):
    d = np.load(path)
    return d["x"], list(d["y"])


def load_real(path, countries):
    """Real crops of the given countries (all when empty), and which are photo cuts."""
    d = np.load(path)
    keep = np.isin(d["c"], countries) if countries else np.ones(len(d["y"]), bool)
    photo = d["k"] == "photo" if "k" in d.files else np.zeros(len(d["y"]), bool)
    return d["x"][keep], list(d["y"][keep]), photo[keep]


def load_synth(pattern, loaded):
    for path in sorted(glob.glob(pattern)):
        if path not in loaded:
            try:
                loaded[path] = load(path)
            except Exception:  # noqa: BLE001
                pass  # still being written
    if not loaded:  # no chunk written yet: real crops only for now
        return None, []
    xs = np.concatenate([v[0] for v in loaded.values()])
    ys = sum((v[1] for v in loaded.values()), [])
    return xs, ys


def jitter(x_u8, rng):
    """A fresh small distortion of each crop, drawn anew every time it is
    drawn: the real crops are few, fixed copies, and the network learns them
    by heart without it. Shift, scale and tilt a little; sometimes blur,
    shrink and enlarge again, change contrast, add noise."""
    out = np.empty_like(x_u8)
    h, w = x_u8.shape[1:]
    for i, img in enumerate(x_u8):
        sx, sy = rng.uniform(0.92, 1.08), rng.uniform(0.9, 1.1)
        angle = np.deg2rad(rng.uniform(-3, 3))
        m = np.array([[sx * np.cos(angle), -sx * np.sin(angle), 0],
                      [sy * np.sin(angle), sy * np.cos(angle), 0]], np.float32)
        centre = np.array([w / 2, h / 2], np.float32)
        m[:, 2] = centre - m[:, :2] @ centre + [rng.uniform(-3, 3), rng.uniform(-1.5, 1.5)]
        img = cv2.warpAffine(img, m, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
        if rng.random() < 0.25:
            img = cv2.GaussianBlur(img, (0, 0), rng.uniform(0.5, 1.3))
        if rng.random() < 0.2:
            f = rng.uniform(0.35, 0.7)
            small = cv2.resize(img, (max(8, int(w * f)), max(4, int(h * f))), interpolation=cv2.INTER_AREA)
            img = cv2.resize(small, (w, h), interpolation=cv2.INTER_LINEAR)
        img = img.astype(np.float32)
        if rng.random() < 0.5:
            img = (img - 128) * rng.uniform(0.5, 1.2) + 128 + rng.uniform(-25, 25)
        if rng.random() < 0.3:
            img = img + rng.normal(0, rng.uniform(2, 9), img.shape)
        out[i] = np.clip(img, 0, 255).astype(np.uint8)
    return out


def batch_tensors(x_u8, labels, rng, online_augment=False):
    if online_augment:
        x_u8 = jitter(x_u8, rng)
    x = normalise(x_u8)
    # Rare polarity flip (light text on dark plates).
    flip = rng.random(len(x)) < 0.03
    x[flip] = -x[flip]
    targets = torch.tensor(sum((encode(t) for t in labels), []), dtype=torch.long)
    lengths = torch.tensor([len(t) for t in labels], dtype=torch.long)
    return torch.from_numpy(x[:, None]), targets, lengths


def accuracy(model, x_u8, labels, batch=256):
    model.eval()
    right = 0
    with torch.no_grad():
        for i in range(0, len(x_u8), batch):
            x = torch.from_numpy(normalise(x_u8[i:i + batch])[:, None])
            logits = model(x)[:, :, 0, :].numpy()
            for lg, t in zip(logits, labels[i:i + batch]):
                right += greedy_decode(lg) == t
    model.train()
    return right / max(1, len(x_u8))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--synth", required=True)
    ap.add_argument("--real", required=True)
    ap.add_argument("--val", required=True)
    ap.add_argument("--real-val", default="")
    ap.add_argument("--out", required=True)
    ap.add_argument("--minutes", type=float, default=25)
    ap.add_argument("--batch", type=int, default=64)
    ap.add_argument("--real-share", type=float, default=0.5)
    ap.add_argument("--gen", default="",
                    help="generated crops (folder_to_npz.py files, a glob re-read like --synth)")
    ap.add_argument("--gen-share", type=float, default=0.25,
                    help="share of the batch drawn from --gen, taken out of the synthetic part")
    ap.add_argument("--lr", type=float, default=3e-3)
    ap.add_argument("--resume", default="")
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--photo-share", type=float, default=-1,
                    help="share of the real part drawn from photo cuts (default: as they come)")
    ap.add_argument("--countries", default="",
                    help="comma-separated countries of the real crops trained on (default: all)")
    ap.add_argument("--online-augment", action="store_true",
                    help="distort every drawn crop afresh (shift, scale, tilt, blur, contrast, noise)")
    ap.add_argument("--best-by", choices=("real", "mean"), default="real",
                    help="keep best.pt by real validation accuracy, or by its mean with the synthetic "
                         "one (clean drawn plates stay read)")
    a = ap.parse_args()

    torch.set_num_threads(a.threads)
    torch.manual_seed(3)
    rng = np.random.default_rng(3)
    os.makedirs(a.out, exist_ok=True)

    loaded, gen_loaded = {}, {}
    sx, sy = load_synth(a.synth, loaded)
    gx, gy = load_synth(a.gen, gen_loaded) if a.gen else (None, [])
    countries = [c for c in a.countries.split(",") if c]
    rx, ry, rphoto = load_real(a.real, countries)
    photo_idx, crop_idx = np.flatnonzero(rphoto), np.flatnonzero(~rphoto)
    if a.photo_share >= 0 and (len(photo_idx) == 0 or len(crop_idx) == 0):
        raise SystemExit("--photo-share needs both photo cuts and crops in --real")
    vx, vy = load(a.val)
    vx, vy = vx[:2000], vy[:2000]
    rvx, rvy, _ = load_real(a.real_val, countries) if a.real_val else (vx[:0], [], None)
    best = -1.0

    model = PlateNet()
    if a.resume:
        model.load_state_dict(torch.load(a.resume))
    opt = torch.optim.AdamW(model.parameters(), lr=a.lr, weight_decay=1e-4)
    ctc = nn.CTCLoss(blank=BLANK, zero_infinity=True)

    n_synth = a.batch - int(a.batch * a.real_share)
    n_gen = int(a.batch * a.gen_share) if a.gen else 0

    def reload():
        nonlocal sx, sy, gx, gy
        sx, sy = load_synth(a.synth, loaded)
        if a.gen:
            gx, gy = load_synth(a.gen, gen_loaded)

    def loss_of_step():
        ng = min(n_gen, n_synth) if gx is not None else 0
        ns = n_synth - ng if sx is not None else 0
        si = rng.integers(0, len(sx), ns) if ns else np.zeros(0, np.int64)
        gi = rng.integers(0, len(gx), ng) if ng else np.zeros(0, np.int64)
        nr = a.batch - ns - ng
        if a.photo_share >= 0:
            n_photo = rng.binomial(nr, a.photo_share)
            ri = np.concatenate([rng.choice(photo_idx, n_photo), rng.choice(crop_idx, nr - n_photo)])
        else:
            ri = rng.integers(0, len(rx), nr)
        parts = ([sx[si]] if ns else []) + ([gx[gi]] if ng else []) + [rx[ri]]
        xb = np.concatenate(parts)
        yb = [sy[i] for i in si] + [gy[i] for i in gi] + [ry[i] for i in ri]
        x, targets, lengths = batch_tensors(xb, yb, rng, a.online_augment)
        logits = model(x)[:, :, 0, :]                       # N, C, T
        log_probs = logits.permute(2, 0, 1).log_softmax(2)  # T, N, C
        in_lengths = torch.full((len(yb),), log_probs.shape[0], dtype=torch.long)
        return ctc(log_probs, targets, in_lengths, lengths)

    def log(step, seconds, lr, loss):
        print(f"step {step} t={seconds:.0f}s lr={lr:.2e} loss={loss.item():.3f} synth={len(sy)} gen={len(gy)}",
              flush=True)

    def checkpoint():
        nonlocal best
        torch.save(model.state_dict(), os.path.join(a.out, "last.pt"))
        best = report(model, vx, vy, rvx, rvy, best, a.out, a.best_by)

    step = train_for(a.minutes, model, opt, a.lr, warmup_steps=200, loss_of_step=loss_of_step,
                     reload=reload, reload_every=500, log=log, log_every=100,
                     checkpoint=checkpoint, checkpoint_seconds=240)
    torch.save(model.state_dict(), os.path.join(a.out, "last.pt"))
    print(f"done: {step} steps", flush=True)
    report(model, vx, vy, rvx, rvy, best, a.out, a.best_by)


def report(model, vx, vy, rvx, rvy, best, out, best_by):
    synth = accuracy(model, vx, vy)
    real = accuracy(model, rvx, rvy) if len(rvy) else synth
    score = real if best_by == "real" else (real + synth) / 2
    print(f"  synth val acc {synth:.4f}  real val acc {real:.4f}", flush=True)
    if score > best:
        torch.save(model.state_dict(), os.path.join(out, "best.pt"))
        print("  best so far", flush=True)
        return score
    return best


if __name__ == "__main__":
    main()
