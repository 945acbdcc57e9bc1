# R's lm as its users call it, for the benchmark beside polyfit: the file
# read with data.table::fread where that package is installed (else
# read.csv's reader, read.table), lm(y ~ poly(x, K, raw = TRUE)), and
# a[0] .. a[K] printed one a line (NA where lm's pivoting drops a column).
# With PLOT (.png or .svg, through Cairo), the points and the fitted curve
# drawn there too, as a comparison for polyfit's --plot.
#
#   Rscript r_fit.R FILE K XCOL YCOL [PLOT]   (columns from 1, blanks between)
args <- commandArgs(trailingOnly = TRUE)
path <- args[1]
k <- as.integer(args[2])
xc <- as.integer(args[3])
yc <- as.integer(args[4])
if (requireNamespace("data.table", quietly = TRUE)) {
  d <- data.table::fread(path, header = FALSE, select = c(xc, yc))
} else {
  d <- read.csv(path, header = FALSE, sep = "")[, c(xc, yc)]
}
x <- d[[1]]
y <- d[[2]]
fit <- if (k == 0) lm(y ~ 1) else lm(y ~ poly(x, k, raw = TRUE))
writeLines(format(unname(coef(fit)), digits = 17))
if (length(args) >= 5) {
  out <- args[5]
  if (grepl("\\.svg$", out)) svg(out, width = 800 / 72, height = 600 / 72) else
    png(out, width = 800, height = 600, type = "cairo")
  plot(x, y, pch = ".", main = sprintf("degree %d, N = %d", k, length(x)))
  grid <- seq(min(x), max(x), length.out = 300)
  lines(grid, predict(fit, data.frame(x = grid)), col = "blue", lwd = 2)
  invisible(dev.off())
}
