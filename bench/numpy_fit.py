"""numpy.polyfit as its users call it, for the benchmark beside polyfit:
the columns read with numpy.loadtxt, a[0] .. a[K] printed one a line.

  numpy_fit.py FILE K XCOL YCOL   (columns from 1)
"""
import sys

import numpy

path, k, xc, yc = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) - 1, int(sys.argv[4]) - 1
data = numpy.loadtxt(path, usecols=(xc, yc), ndmin=2)
for c in reversed(numpy.polyfit(data[:, 0], data[:, 1], k)):
    print(repr(float(c)))
