#!/usr/bin/python3
"""A second, independent reckoning of the picture writers' palettes (NeuQuant and box split),
done from the rules alone, for the quantizer tests.

usage: quantizer_reference.py neuquant|boxsplit N picture.ppm
prints the palette (N lines or one per box, "r g b"), a line "--", then the index of every
pixel in row order.
"""
import sys


def tdiv(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def round_even(v):
    return round(v)  # Python rounds halves to even


def read_ppm(path):
    data = open(path, 'rb').read()
    parts = data.split(None, 4)
    w, h = int(parts[1]), int(parts[2])
    raw = parts[4]
    pixels = [(raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]) for i in range(w * h)]  # r, g, b
    return w, h, pixels


def neuquant(w, h, pixels, n):
    P = w * h
    if P < 2000:
        factor = 1
    else:
        factor = min(max(round_even((P - 2000) * 13 / 148000 + 2), 1), 30)
    net = [[(i * 4096) // n, (i * 4096) // n, (i * 4096) // n, 0] for i in range(n)]  # b g r
    freq = [65536 // n] * n
    bias = [0] * n
    D = 30 + (factor - 1) // 3
    L = 3 * P
    S = L // (3 * factor)
    C = S // 100 or 1
    alpha = 1024
    radius = (n // 8) * 64

    def weights(alpha, radius):
        r = radius >> 6
        if r <= 1:
            r = 0
        return r, [alpha * (((r * r - k * k) * 256) // (r * r)) for k in range(r)]

    r, w8 = weights(alpha, radius)
    if L % 499:
        step = 499
    elif L % 491:
        step = 491
    elif L % 487:
        step = 487
    else:
        step = 503
    pos = 0
    for s in range(S):
        pr, pg, pb = pixels[pos]
        b, g, rr = pb * 16, pg * 16, pr * 16
        best, bestd, win, winb = -1, None, -1, None
        for i in range(n):
            nb, ng, nr = net[i][0], net[i][1], net[i][2]
            dist = abs(b - nb) + abs(g - ng) + abs(rr - nr)
            bd = dist - (bias[i] >> 12)
            if bestd is None or dist < bestd:
                bestd, best = dist, i
            if winb is None or bd < winb:
                winb, win = bd, i
            a = freq[i] >> 10
            freq[i] -= a
            bias[i] += a * 1024
        freq[best] += 64
        bias[best] -= 65536
        v = net[win]
        v[0] -= tdiv(alpha * (v[0] - b), 1024)
        v[1] -= tdiv(alpha * (v[1] - g), 1024)
        v[2] -= tdiv(alpha * (v[2] - rr), 1024)
        if r:
            lo, hi = max(win - r, -1), min(win + r, n)
            j, k, m = win + 1, win - 1, 1
            while j < hi or k > lo:
                wt = w8[m]
                for idx, ok in ((j, j < hi), (k, k > lo)):
                    if ok:
                        q = net[idx]
                        q[0] -= tdiv(wt * (q[0] - b), 262144)
                        q[1] -= tdiv(wt * (q[1] - g), 262144)
                        q[2] -= tdiv(wt * (q[2] - rr), 262144)
                if j < hi:
                    j += 1
                if k > lo:
                    k -= 1
                m += 1
        pos = (pos + step) % P
        if (s + 1) % C == 0:
            alpha -= alpha // D
            radius -= radius // 30
            r, w8 = weights(alpha, radius)
    for i in range(n):
        net[i] = [net[i][0] >> 4, net[i][1] >> 4, net[i][2] >> 4, i]
    palette = [(q[2] & 255, q[1] & 255, q[0] & 255) for q in net]
    # Lookup: the nearest neuron by the sum of absolute differences, searched outwards from
    # the green index of the green-sorted network.
    order = list(net)
    for i in range(n):
        small = min(range(i, n), key=lambda t: (order[t][1], t))
        order[i], order[small] = order[small], order[i]
    gi = [0] * 256
    prev, start = 0, 0
    for i in range(n):
        gv = order[i][1]
        if gv != prev:
            gi[prev] = (start + i) // 2
            for v in range(prev + 1, gv):
                gi[v] = i
            prev, start = gv, i
    gi[prev] = (start + n - 1) // 2
    for v in range(prev + 1, 256):
        gi[v] = n - 1

    def lookup(c):
        cr, cg, cb = c
        bestd, res = 1000, -1
        i, j = gi[cg], gi[cg] - 1
        while i < n or j >= 0:
            if i < n:
                q = order[i]
                d = q[1] - cg
                if d >= bestd:
                    i = n
                else:
                    i += 1
                    d = abs(d) + abs(q[0] - cb)
                    if d < bestd:
                        d += abs(q[2] - cr)
                        if d < bestd:
                            bestd, res = d, q[3]
            if j >= 0:
                q = order[j]
                d = cg - q[1]
                if d >= bestd:
                    j = -1
                else:
                    j -= 1
                    d = abs(d) + abs(q[0] - cb)
                    if d < bestd:
                        d += abs(q[2] - cr)
                        if d < bestd:
                            bestd, res = d, q[3]
        return res

    return palette, [lookup(c) for c in pixels]


def boxsplit(w, h, pixels, n):
    P = w * h
    hist = {}
    for (r, g, b) in pixels:
        key = (r >> 3, g >> 3, b >> 3)
        hist[key] = hist.get(key, 0) + 1

    def make(lo, hi):
        """A box of the cells inside [lo, hi) with its projections, count and statistics."""
        proj = [[0] * 32 for _ in range(3)]
        count = 0
        for key, c in hist.items():
            if all(lo[ch] <= key[ch] < hi[ch] for ch in range(3)):
                count += c
                for ch in range(3):
                    proj[ch][key[ch]] += c
        return {'lo': list(lo), 'hi': list(hi), 'proj': proj, 'count': count}

    def shrink(box):
        for ch in range(3):
            occupied = [v for v in range(box['lo'][ch], box['hi'][ch]) if box['proj'][ch][v]]
            box['lo'][ch], box['hi'][ch] = occupied[0], occupied[-1] + 1

    def stats(box):
        box['var'] = 0.0
        box.setdefault('mean', [0.0, 0.0, 0.0])
        if box['count'] == 0:
            return
        var = 0.0
        for ch in range(3):
            s1 = sum(j * box['proj'][ch][j] for j in range(box['lo'][ch], box['hi'][ch]))
            s2 = sum(j * j * box['proj'][ch][j] for j in range(box['lo'][ch], box['hi'][ch]))
            m = s1 / box['count']
            box['mean'][ch] = m
            var += s2 - m * m * box['count']
        box['var'] = var / P

    def cut(box, ch):
        lo, hi, n_, m = box['lo'][ch], box['hi'][ch], box['count'], box['mean'][ch]
        h = box['proj'][ch] + [0]
        if hi == lo + 1:
            return None
        start, stop = round_even((lo + m) * 0.5), round_even((hi + m) * 0.5)
        left = sum(h[lo:start])
        moment, best, at, leftcount = 0.0, -1.0, start, n_
        for e in range(start, stop + 1):
            left += h[e]
            if left == n_:
                break
            moment += h[e] * e / n_
            score = left / (n_ - left) * (m - moment) ** 2
            if score > best:
                best, at, leftcount = score, e, left
        if leftcount == 0 or n_ - leftcount == 0:
            return None
        alo, ahi = list(box['lo']), list(box['hi'])
        ahi[ch] = at + 1
        blo, bhi = list(box['lo']), list(box['hi'])
        blo[ch] = at + 1
        a, b = make(alo, ahi), make(blo, bhi)
        for part in (a, b):
            shrink(part)
            stats(part)
        return a, b

    boxes = [make((0, 0, 0), (32, 32, 32))]
    boxes[0]['lo'], boxes[0]['hi'] = [0, 0, 0], [32, 32, 32]
    stats(boxes[0])
    while len(boxes) < n:
        largest, pick = 0.0, -1
        for i, box in enumerate(boxes):
            if box['var'] > largest:
                largest, pick = box['var'], i
        if pick < 0:
            break
        box = boxes[pick]
        if box['var'] == 0 or box['count'] == 0:
            box['var'] = 0
            continue
        tries = [cut(box, ch) for ch in range(3)]
        scores = [t[0]['var'] + t[1]['var'] if t else 17523.6 for t in tries]
        taken = None
        for ch in range(3):
            others = [scores[o] for o in range(3) if o != ch]
            if scores[ch] < 17523.6 and all(scores[ch] <= o for o in others):
                taken = ch
                break
        if taken is None:
            box['var'] = 0
            continue
        boxes[pick], new = tries[taken]
        boxes.append(new)
    palette = [tuple(round_even(b['mean'][ch]) * 8 for ch in range(3)) for b in boxes]

    def lookup(c):
        key = (c[0] >> 3, c[1] >> 3, c[2] >> 3)
        found = 0
        for i, b in enumerate(boxes):
            if all(b['lo'][ch] <= key[ch] < b['hi'][ch] for ch in range(3)):
                found = i
        return found

    return palette, [lookup(c) for c in pixels]


def main():
    method, n, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    w, h, pixels = read_ppm(path)
    palette, indices = (neuquant if method == 'neuquant' else boxsplit)(w, h, pixels, n)
    for r, g, b in palette:
        print(r, g, b)
    print('--')
    print(' '.join(map(str, indices)))


main()
