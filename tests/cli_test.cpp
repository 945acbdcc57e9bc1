// Whole runs of the command-line fit: arguments and a data file in; the
// exact standard output, standard error and exit status out. The expected
// figures come from the exact model of tests/tools (exact_model.py); each
// coefficient's t value, p-value and interval, F's p-value, the likelihood,
// AIC, BIC and the covariance agree with R 4.2's summary(lm(...)), confint,
// logLik, AIC, BIC and vcov to R's accuracy where R has the figure.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/expect.h"
#include "support/runprog.h"
#include "support/scratch.h"

namespace {

struct Row {
  const char *name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
  std::string input = "";  // standard input
};

// The data files every row can name, in the runs' working directory.
std::string fixtures() {
  const std::string dir = scratch_dir();
  auto put = [&](const char *name, const std::string &text) {
    std::FILE *f = std::fopen((dir + "/" + name).c_str(), "wb");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  };
  put("five.csv", "x,y\n1,1\n2,3\n3,2\n4,5\n5,4\n");
  put("two.txt", "# two points: no degrees of freedom left\n1 2\n\n3 5\n");
  put("w.txt", "x y w\n1 1 1\n2 3 4\n3 2 0\n4 5 0.25\n5 4 1\n");
  put("bad.csv", "x;y\n1;2\n2;n/a\n");
  put("short.txt", "1 2\n3\n");
  put("negw.txt", "1 1 1\n2 2 -0.5\n3 3 1\n");
  put("same.txt", "2 1\n2.0 2\n20e-1 3\n");
  put("at.txt", "x\n3.0\n-2e-4\n");
  put("one.txt", "1 2\n");
  put("gaps.tsv", "x\ty\tnote\n1\t1\t\n2\t\tlost\n3\t3\tNA\n4\tNA\t\n5\t5\t\n6\t6\t\n");
  put("comma.txt", "x y\n1 2,5\n2 3\n");
  return dir;
}

// A run with standard error on a terminal and standard input that arrives
// only after `delay`, as from a slow pipe: the transcript of what the
// terminal showed.
Transcript run_on_terminal(const std::vector<std::string> &args, const std::string &input,
                           std::chrono::milliseconds delay) {
  Transcript t{"", "", -1};
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return t;
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  int in[2], out[2];
  if (slave < 0 || pipe(in) != 0 || pipe(out) != 0) return t;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(slave, 2);
    for (int fd : {in[0], in[1], out[0], out[1], slave, master}) close(fd);
    std::vector<char *> argv = {const_cast<char *>(POLYFIT_BINARY)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(POLYFIT_BINARY, argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(slave);
  std::this_thread::sleep_for(delay);
  if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) ADD_FAILURE();
  close(in[1]);
  char buf[4096];
  ssize_t got;
  while ((got = read(out[0], buf, sizeof buf)) > 0) t.out.append(buf, static_cast<std::size_t>(got));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  t.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The program has ended: what it wrote to the terminal is all there, and
  // a read past it fails (EIO) rather than blocks.
  while ((got = read(master, buf, sizeof buf)) > 0) t.err.append(buf, static_cast<std::size_t>(got));
  close(master);
  return t;
}

// A fixture file of the test's own.
void put_file(const std::string &path, const std::string &text) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

void check_one(const std::string &dir, const Row &r) {
  expect_run(run_program(POLYFIT_BINARY, dir, r.input, {}, 0, {}, r.args), r.out, r.err, r.status, r.name);
}

void check(const std::vector<Row> &rows) {
  const std::string dir = fixtures();
  for (const Row &r : rows) {
    expect_run(run_program(POLYFIT_BINARY, dir, r.input, {}, 0, {}, r.args), r.out, r.err,
               r.status, r.name);
  }
}

// y = 0.6 + 0.8 x through five points: RSS 18/5, s^2 6/5, SEs sqrt(33/25)
// and sqrt(3/25), R^2 16/25, F 16/3 on 1 and 3 degrees of freedom; the
// slope's t is sqrt(16/3), with t^2 = F and so F's p-value; the covariance
// s^2 (X'X)^-1 = [[33, -9], [-9, 3]] / 25; the log-likelihood L =
// -5/2 (log 2 pi + 1 - log 5 + log 3.6), AIC 6 - 2 L, BIC 3 log 5 - 2 L.
const std::string FIVE_TEXT =
    "      value       standard error             t value              p-value         95% CI lower"
    "        95% CI upper\n"
    "a[0]    0.6   1.1489125293076057  0.5222329678670935   0.6376180914006017  -3.0563524339891517"
    "   4.256352433989152\n"
    "a[1]    0.8  0.34641016151377546   2.309401076758503  0.10408803866182786  -0.3024317386222478"
    "  1.9024317386222478\n"
    "\n"
    "points              5\n"
    "degree              1\n"
    "degrees of freedom  3\n"
    "residual SD         1.0954451150103321\n"
    "R-squared           0.64\n"
    "adjusted R-squared  0.52\n"
    "regression SS       6.4\n"
    "residual SS         3.6\n"
    "F                   5.333333333333333\n"
    "F numerator DF      1\n"
    "F denominator DF    3\n"
    "F p-value           0.10408803866182786\n"
    "log-likelihood      -6.273432498593274\n"
    "AIC                 18.546864997186546\n"
    "BIC                 17.37517873448885\n";

// The same fit in CSV: the coefficients, the fit's figures, the covariance.
const std::string FIVE_CSV =
    "index,value,standard_error,t_value,p_value,confidence_lower,confidence_upper\n"
    "0,0.6,1.1489125293076057,0.5222329678670935,0.6376180914006017,-3.0563524339891517,4.256352433989152\n"
    "1,0.8,0.34641016151377546,2.309401076758503,0.10408803866182786,-0.3024317386222478,1.9024317386222478\n\n"
    "name,value\npoints,5\ndegree,1\ndegrees_of_freedom,3\nrows_missing,0\nlevel,0.95\n"
    "residual_sd,1.0954451150103321\nr_squared,0.64\nadjusted_r_squared,0.52\nregression_ss,6.4\nresidual_ss,3.6\n"
    "f_statistic,5.333333333333333\nf_numerator_df,1\nf_denominator_df,3\nf_p_value,0.10408803866182786\n"
    "log_likelihood,-6.273432498593274\naic,18.546864997186546\nbic,17.37517873448885\n\n"
    "covariance,0,1\n0,1.32,-0.36\n1,-0.36,0.12\n";

// Two points, no degrees of freedom: what needs a variance is null (and
// the log-likelihood, infinite, too), in JSON up to its last figures.
const std::string TWO_JSON =
    "{\"method\": \"exact\", \"degree\": 1, \"points\": 2, \"rows_missing\": 0, \"degrees_of_freedom\": 0, "
    "\"level\": 0.95, \"coefficients\": [{\"index\": 0, \"value\": 0.5, \"standard_error\": null, "
    "\"t_value\": null, \"p_value\": null, \"confidence_lower\": null, \"confidence_upper\": null}, "
    "{\"index\": 1, \"value\": 1.5, \"standard_error\": null, \"t_value\": null, \"p_value\": null, "
    "\"confidence_lower\": null, \"confidence_upper\": null}], \"residual_sd\": null, \"r_squared\": 1, "
    "\"adjusted_r_squared\": null, \"regression_ss\": 4.5, \"residual_ss\": 0, \"f_statistic\": null, "
    "\"f_numerator_df\": null, \"f_denominator_df\": null, \"f_p_value\": null, \"log_likelihood\": null, "
    "\"aic\": null, \"bic\": null, \"covariance\": [[null, null], [null, null]]";

TEST(Cli, ReportsInEachFormat) {
  check({
      {"text, columns by name", {"five.csv", "-k", "1", "-x", "x", "-y", "y"}, FIVE_TEXT, "", 0},
      {"columns by number, the header skipped", {"five.csv", "--degree", "1", "-x", "1", "-y", "2"},
       FIVE_TEXT, "", 0},
      {"json, four digits", {"five.csv", "-k", "1", "--format", "json", "--digits", "4"},
       "{\"method\": \"exact\", \"degree\": 1, \"points\": 5, \"rows_missing\": 0, \"degrees_of_freedom\": 3, "
       "\"level\": 0.95, \"coefficients\": [{\"index\": 0, \"value\": 0.6000, \"standard_error\": 1.149, "
       "\"t_value\": 0.5222, \"p_value\": 0.6376, \"confidence_lower\": -3.056, \"confidence_upper\": 4.256}, "
       "{\"index\": 1, \"value\": 0.8000, \"standard_error\": 0.3464, \"t_value\": 2.309, \"p_value\": 0.1041, "
       "\"confidence_lower\": -0.3024, \"confidence_upper\": 1.902}], \"residual_sd\": 1.095, "
       "\"r_squared\": 0.6400, \"adjusted_r_squared\": 0.5200, \"regression_ss\": 6.400, \"residual_ss\": 3.600, "
       "\"f_statistic\": 5.333, \"f_numerator_df\": 1, \"f_denominator_df\": 3, \"f_p_value\": 0.1041, "
       "\"log_likelihood\": -6.273, \"aic\": 18.55, \"bic\": 17.38, "
       "\"covariance\": [[1.320, -0.3600], [-0.3600, 0.1200]]}\n",
       "", 0},
      {"csv", {"five.csv", "-k", "1", "--format", "csv"}, FIVE_CSV, "", 0},
      // the coefficients' correlation, asked for: -9 / sqrt(33 * 3) off the diagonal
      {"the correlation", {"five.csv", "-k", "1", "--correlation"},
       FIVE_TEXT +
           "\n"
           "correlation                 a[0]                 a[1]\n"
           "a[0]                           1  -0.9045340337332909\n"
           "a[1]         -0.9045340337332909                    1\n",
       "", 0},
      // two points, fitted exactly: no variance, and a likelihood without bound (log-likelihood inf, AIC
      // and BIC -inf; in JSON, which has no infinity, null)
      {"no degrees of freedom: what needs a variance is n/a", {"two.txt", "-k", "1"},
       "      value  standard error  t value  p-value  95% CI lower  95% CI upper\n"
       "a[0]    0.5             n/a      n/a      n/a           n/a           n/a\n"
       "a[1]    1.5             n/a      n/a      n/a           n/a           n/a\n"
       "\n"
       "points              2\n"
       "degree              1\n"
       "degrees of freedom  0\n"
       "residual SD         n/a\n"
       "R-squared           1\n"
       "adjusted R-squared  n/a\n"
       "regression SS       4.5\n"
       "residual SS         0\n"
       "F                   n/a\n"
       "F numerator DF      n/a\n"
       "F denominator DF    n/a\n"
       "F p-value           n/a\n"
       "log-likelihood      inf\n"
       "AIC                 -inf\n"
       "BIC                 -inf\n",
       "", 0},
      {"no degrees of freedom in json: null", {"two.txt", "-k", "1", "--format", "json"}, TWO_JSON + "}\n",
       "", 0},
      // weights 1, 4, 0, 1/4, 1: the point of weight 0 counts nowhere
      {"weights, a zero among them", {"w.txt", "-k", "1", "-x", "x", "-y", "y", "-w", "w", "--format", "csv"},
       "index,value,standard_error,t_value,p_value,confidence_lower,confidence_upper\n"
       "0,1.432,0.8824330002895404,1.622786092009408,0.24610692589463626,-2.3648027575168005,5.2288027575168\n"
       "1,0.62,0.3252691193458119,1.9061139318941716,0.1969019717661983,-0.7795200642564616,2.0195200642564615\n\n"
       "name,value\npoints,4\ndegree,1\ndegrees_of_freedom,2\nrows_missing,0\nlevel,0.95\n"
       "residual_sd,1.0285912696499033\nr_squared,0.6449664429530201\nadjusted_r_squared,0.4674496644295302\n"
       "regression_ss,3.844\nresidual_ss,2.116\nf_statistic,3.6332703213610587\nf_numerator_df,1\n"
       "f_denominator_df,2\nf_p_value,0.1969019717661983\nlog_likelihood,-4.402220438571016\naic,14.804440877142031\n"
       "bic,12.963323960501704\n\n"
       "covariance,0,1\n0,0.778688,-0.25392\n1,-0.25392,0.1058\n",
       "", 0},
      {"standard input, read once", {"-", "-k", "1", "--format", "csv"},
       "index,value,standard_error,t_value,p_value,confidence_lower,confidence_upper\n"
       "0,1.5714285714285714,1.8210783977117089,0.8629109946080098,0.5467636642680337,-21.567566390521385,"
       "24.710423533378528\n"
       "1,0.7857142857142857,0.6185895741317419,1.2701705922171767,0.4245912300193132,-7.074211490866746,"
       "8.645640062295318\n\n"
       "name,value\npoints,3\ndegree,1\ndegrees_of_freedom,1\nrows_missing,0\nlevel,0.95\n"
       "residual_sd,1.3363062095621219\nr_squared,0.6173469387755102\nadjusted_r_squared,0.23469387755102042\n"
       "regression_ss,2.880952380952381\nresidual_ss,1.7857142857142858\nf_statistic,1.6133333333333333\n"
       "f_numerator_df,1\nf_denominator_df,1\nf_p_value,0.4245912300193132\nlog_likelihood,-3.4786249094912667\n"
       "aic,12.957249818982534\nbic,10.253086684986863\n\n"
       "covariance,0,1\n0,3.316326530612245,-1.0204081632653061\n1,-1.0204081632653061,0.3826530612244898\n",
       "", 0, "1 2\n3 5\n4 4\n"},
      // of the figures, the values alone: the rest are the exact method's
      {"the classic method: the dialogue's single-precision values",
       {"five.csv", "-k", "1", "--method", "classic", "--format", "csv"},
       "index,value,standard_error,t_value,p_value,confidence_lower,confidence_upper\n0,0.6,n/a,n/a,n/a,n/a,n/a\n"
       "1,0.8,n/a,n/a,n/a,n/a,n/a\n\n"
       "name,value\npoints,5\ndegree,1\ndegrees_of_freedom,3\nrows_missing,0\nlevel,0.95\nresidual_sd,n/a\n"
       "r_squared,n/a\nadjusted_r_squared,n/a\nregression_ss,n/a\nresidual_ss,n/a\nf_statistic,n/a\n"
       "f_numerator_df,n/a\nf_denominator_df,n/a\nf_p_value,n/a\nlog_likelihood,n/a\naic,n/a\nbic,n/a\n\n"
       "covariance,0,1\n0,n/a,n/a\n1,n/a,n/a\n",
       "", 0},
      // at x = 0: 0.6 -+ t(3) sqrt(6/5 + 33/25), t(3) = 3.18244630528...
      {"predictions, FILE after the x", {"--eval", "0", "2.50", "five.csv", "-k", "1"},
       FIVE_TEXT +
           "\n"
           "  x  fitted      standard error         95% PI lower       95% PI upper\n"
           "  0     0.6  1.1489125293076057   -4.451976890758222  5.651976890758222\n"
           "2.5     2.6  0.5196152422706631  -1.2585110851778674  6.458511085177867\n",
       "", 0},
      {"predictions in csv, from a file", {"five.csv", "-k", "1", "--format", "csv", "--digits", "6",
                                           "--eval-file", "at.txt"},
       "index,value,standard_error,t_value,p_value,confidence_lower,confidence_upper\n"
       "0,0.600000,1.14891,0.522233,0.637618,-3.05635,4.25635\n"
       "1,0.800000,0.346410,2.30940,0.104088,-0.302432,1.90243\n\n"
       "name,value\npoints,5\ndegree,1\ndegrees_of_freedom,3\nrows_missing,0\nlevel,0.95\nresidual_sd,1.09545\n"
       "r_squared,0.640000\nadjusted_r_squared,0.520000\nregression_ss,6.40000\nresidual_ss,3.60000\n"
       "f_statistic,5.33333\nf_numerator_df,1\nf_denominator_df,3\nf_p_value,0.104088\nlog_likelihood,-6.27343\n"
       "aic,18.5469\nbic,17.3752\n\n"
       "covariance,0,1\n0,1.32000,-0.360000\n1,-0.360000,0.120000\n\n"
       "x,fitted,standard_error,lower,upper\n3,3.00000,0.489898,-0.818936,6.81894\n"
       "-0.0002,0.599840,1.14898,-4.45228,5.65196\n",
       "", 0},
      // degree 0: e_i = (r_i / (1 - 1/5))^2 = 6.25, 0, 1.5625, 6.25, 1.5625,
      // mean 3.125; degree 1: AIC = 5 (log 2 pi + 1 - log 5 + log 3.6) + 6
      {"the degree chosen, its table first", {"five.csv", "-k", "auto:2"},
       "degree         residual SD           R-squared                 AIC                 BIC"
       "              LOO CV            LOO CV SE\n"
       "     0  1.5811388300841898                   0  21.655121234846455  20.873997059714654"
       "               3.125   1.3072812914594931\n"
       "     1  1.0954451150103321                0.64  18.546864997186546   17.37517873448885"
       "  1.8114795918367348  0.34921140036507914  *\n"
       "     2  1.2873006086935783  0.6685714285714286   20.13340641796098  18.571158067697382"
       "  3.7467975206611572   1.3464123648859863\n"
       "* chosen: the lowest degree whose leave-one-out score is within one standard error of the "
       "least score\n\n" +
           FIVE_TEXT,
       "", 0},
      {"the degree chosen, in csv: its table after the fit's", {"five.csv", "-k", "auto:1", "--format", "csv"},
       FIVE_CSV +
           "\n"
           "degree,residual_sd,r_squared,aic,bic,cross_validation,cross_validation_se,chosen\n"
           "0,1.5811388300841898,0,21.655121234846455,20.873997059714654,3.125,1.3072812914594931,0\n"
           "1,1.0954451150103321,0.64,18.546864997186546,17.37517873448885,1.8114795918367348,"
           "0.34921140036507914,1\n",
       "", 0},
      {"predictions in json, no degrees of freedom", {"two.txt", "-k", "1", "--format", "json", "--eval=2"},
       TWO_JSON + ", \"prediction_level\": 0.95, "
       "\"predictions\": [{\"x\": 2, \"fitted\": 3.5, \"standard_error\": null, \"lower\": null, \"upper\": null}]}\n",
       "", 0},
  });
}

TEST(Cli, EachErrorHasItsMessageAndStatus) {
  const std::string more = " (polyfit --help lists the options)\n";
  check({
      {"an unknown option", {"five.csv", "-k", "1", "--bogus"}, "",
       "polyfit: unknown option '--bogus'" + more, 2},
      {"no file", {"-k", "1"}, "", "polyfit: FILE is required" + more, 2},
      {"no degree", {"five.csv"}, "", "polyfit: --degree is required" + more, 2},
      {"a degree that is no whole number", {"five.csv", "-k", "1.5"}, "",
       "polyfit: the degree must be a whole number, 0 or more, or auto or auto:MAX: \"1.5\"\n", 2},
      {"a negative degree", {"five.csv", "-k", "-1"}, "",
       "polyfit: the degree must be a whole number, 0 or more, or auto or auto:MAX: \"-1\"\n", 2},
      {"an unknown format", {"five.csv", "-k", "1", "--format", "xml"}, "",
       "polyfit: --format must be text, json or csv, not \"xml\"\n", 2},
      {"no digits", {"five.csv", "-k", "1", "--digits", "0"}, "",
       "polyfit: --digits must be a whole number from 1 to 200, not \"0\"\n", 2},
      {"a file that does not open", {"nosuch.txt", "-k", "1"}, "",
       "polyfit: cannot read nosuch.txt: No such file or directory\n", 2},
      {"not a number, by file, line and column", {"bad.csv", "-k", "0"}, "",
       "polyfit: bad.csv:3:2: not a number: \"n/a\"\n", 2},
      {"a line without the column", {"short.txt", "-k", "0"}, "",
       "polyfit: short.txt:2: 1 field, where the first line has 2\n", 2},
      {"a name the header does not hold", {"five.csv", "-k", "0", "-x", "time"}, "",
       "polyfit: five.csv: no column named \"time\"; the header's names are \"x\", \"y\"\n", 2},
      {"a negative weight", {"negw.txt", "-k", "0", "-w", "3"}, "",
       "polyfit: negw.txt:2: a weight must not be negative\n", 2},
      {"an x to predict at that is not a number", {"five.csv", "-k", "1", "--eval", "1", "two"}, "",
       "polyfit: --eval: not a number: \"two\"\n", 2},
      {"a file of x that does not open", {"five.csv", "-k", "1", "--eval-file", "nosuch.txt"}, "",
       "polyfit: cannot read nosuch.txt: No such file or directory\n", 2},
      {"a degree neither whole nor auto", {"five.csv", "-k", "auto:x"}, "",
       "polyfit: the degree must be a whole number, 0 or more, or auto or auto:MAX: \"auto:x\"\n", 2},
      {"the classic method chooses no degree", {"five.csv", "-k", "auto", "--method", "classic"}, "",
       "polyfit: the classic method does not choose a degree\n", 2},
      {"no degree to choose from one point", {"one.txt", "-k", "auto"}, "",
       "polyfit: the data cannot choose a degree: a fit with a degree of freedom left needs at least 2 "
       "points of non-zero weight\n",
       1},
      {"a picture of no form it draws", {"five.csv", "-k", "1", "--plot", "fit.gif"}, "",
       "polyfit: cannot draw fit.gif: the name must end in .svg, .png or .pdf\n", 2},
      {"a picture that cannot be written", {"five.csv", "-k", "1", "--plot", "nosuch/fit.svg"}, "",
       "polyfit: cannot draw nosuch/fit.svg: there is no folder nosuch\n", 2},
      {"a picture that cannot be drawn is known before the data are read", {"bad.csv", "-k", "1", "--plot", "fit.svg/"},
       "", "polyfit: cannot draw fit.svg/: the name must end in .svg, .png or .pdf\n", 2},
      {"the terminal's picture beside json", {"five.csv", "-k", "1", "--plot", "-", "--format", "json"},
       "{\"error\":{\"message\":\"--plot - draws on standard output, beside a text report only\",\"status\":2}}\n",
       "polyfit: --plot - draws on standard output, beside a text report only\n", 2},
      {"the classic method makes no predictions", {"five.csv", "-k", "1", "--method", "classic", "--eval", "1"},
       "", "polyfit: the classic method makes no predictions\n", 2},
      {"fewer distinct x than coefficients: 2, 2.0 and 20e-1 are one x",
       {"same.txt", "-k", "1"}, "",
       "polyfit: the data cannot determine a polynomial of degree 1: 1 distinct x with "
       "non-zero weight, 2 coefficients\n",
       1},
      {"a usage error in json: the object too", {"five.csv", "--format", "json"},
       "{\"error\":{\"message\":\"--degree is required (polyfit --help lists the options)\","
       "\"status\":2}}\n",
       "polyfit: --degree is required" + more, 2},
      {"a failure in json: an object in place of the report",
       {"same.txt", "-k", "1", "--format", "json"},
       "{\"error\":{\"message\":\"the data cannot determine a polynomial of degree 1: 1 distinct "
       "x with non-zero weight, 2 coefficients\",\"status\":1}}\n",
       "polyfit: the data cannot determine a polynomial of degree 1: 1 distinct x with "
       "non-zero weight, 2 coefficients\n",
       1},
  });
}

// Rows with a missing x or y are left out, and every form says how many.
TEST(Cli, RowsLeftOutAreCounted) {
  check({
      // y = x, exactly: every standard error 0, t = 0/0 (n/a) for a[0], 1/0 for a[1], each interval a
      // point, F = 14.75/0, and a likelihood without bound
      {"text", {"gaps.tsv", "-k", "1"},
       "      value  standard error  t value  p-value  95% CI lower  95% CI upper\n"
       "a[0]      0               0      n/a      n/a             0             0\n"
       "a[1]      1               0      inf        0             1             1\n"
       "\n"
       "points              4 (2 rows left out: missing values)\n"
       "degree              1\n"
       "degrees of freedom  2\n"
       "residual SD         0\n"
       "R-squared           1\n"
       "adjusted R-squared  1\n"
       "regression SS       14.75\n"
       "residual SS         0\n"
       "F                   inf\n"
       "F numerator DF      1\n"
       "F denominator DF    2\n"
       "F p-value           0\n"
       "log-likelihood      inf\n"
       "AIC                 -inf\n"
       "BIC                 -inf\n",
       "", 0},
      {"json", {"gaps.tsv", "-k", "0", "--format", "json"},
       "{\"method\": \"exact\", \"degree\": 0, \"points\": 4, \"rows_missing\": 2, \"degrees_of_freedom\": 3, "
       "\"level\": 0.95, \"coefficients\": [{\"index\": 0, \"value\": 3.75, "
       "\"standard_error\": 1.1086778913041726, \"t_value\": 3.3824071260127297, "
       "\"p_value\": 0.04301490673498152, \"confidence_lower\": 0.22169214106930185, "
       "\"confidence_upper\": 7.278307858930698}], \"residual_sd\": 2.217355782608345, \"r_squared\": 0, "
       "\"adjusted_r_squared\": 0, \"regression_ss\": 0, \"residual_ss\": 14.75, \"f_statistic\": null, "
       "\"f_numerator_df\": null, \"f_denominator_df\": null, \"f_p_value\": null, "
       "\"log_likelihood\": -8.285651576150567, \"aic\": 20.571303152301134, \"bic\": 19.343891874540915, "
       "\"covariance\": [[1.2291666666666667]]}\n",
       "", 0},
      {"csv: a table after the coefficients", {"gaps.tsv", "-k", "0", "--format", "csv"},
       "index,value,standard_error,t_value,p_value,confidence_lower,confidence_upper\n"
       "0,3.75,1.1086778913041726,3.3824071260127297,0.04301490673498152,0.22169214106930185,7.278307858930698\n\n"
       "name,value\npoints,4\ndegree,0\ndegrees_of_freedom,3\nrows_missing,2\nlevel,0.95\n"
       "residual_sd,2.217355782608345\nr_squared,0\nadjusted_r_squared,0\nregression_ss,0\nresidual_ss,14.75\n"
       "f_statistic,n/a\nf_numerator_df,n/a\nf_denominator_df,n/a\nf_p_value,n/a\nlog_likelihood,-8.285651576150567\n"
       "aic,20.571303152301134\nbic,19.343891874540915\n\n"
       "covariance,0\n0,1.2291666666666667\n",
       "", 0},
      // one point: no degrees of freedom, and an exact fit
      {"one row", {"-", "-k", "0", "--format", "csv"},
       "index,value,standard_error,t_value,p_value,confidence_lower,confidence_upper\n0,2,n/a,n/a,n/a,n/a,n/a\n\n"
       "name,value\npoints,1\ndegree,0\ndegrees_of_freedom,0\nrows_missing,1\nlevel,0.95\nresidual_sd,n/a\n"
       "r_squared,n/a\nadjusted_r_squared,n/a\nregression_ss,0\nresidual_ss,0\nf_statistic,n/a\nf_numerator_df,n/a\n"
       "f_denominator_df,n/a\nf_p_value,n/a\nlog_likelihood,inf\naic,-inf\nbic,-inf\n\n"
       "covariance,0\n0,n/a\n",
       "", 0, "x,y\n1,2\n2,NaN\n"},
      {"--missing error: the first, by file, line and column", {"gaps.tsv", "-k", "1", "--missing", "error"}, "",
       "polyfit: gaps.tsv:3:2: a missing value: an empty field\n", 2},
      {"a decimal comma names its option", {"comma.txt", "-k", "1"}, "",
       "polyfit: comma.txt:2:2: \"2,5\" holds a comma: give --decimal-comma if it is a decimal comma\n", 2},
      {"and with it the fit is made", {"comma.txt", "-k", "1", "--decimal-comma", "--format", "csv"},
       "index,value,standard_error,t_value,p_value,confidence_lower,confidence_upper\n0,2,n/a,n/a,n/a,n/a,n/a\n"
       "1,0.5,n/a,n/a,n/a,n/a,n/a\n\n"
       "name,value\npoints,2\ndegree,1\ndegrees_of_freedom,0\nrows_missing,0\nlevel,0.95\nresidual_sd,n/a\n"
       "r_squared,1\nadjusted_r_squared,n/a\nregression_ss,0.125\nresidual_ss,0\nf_statistic,n/a\n"
       "f_numerator_df,n/a\nf_denominator_df,n/a\nf_p_value,n/a\nlog_likelihood,inf\naic,-inf\nbic,-inf\n\n"
       "covariance,0,1\n0,n/a,n/a\n1,n/a,n/a\n",
       "", 0},
      {"a first line that may be either, refused", {"-", "-x", "2", "-y", "3", "-k", "0"}, "",
       "polyfit: (standard input):1: the first line may be a header or data: its field 1, \"a\", is not a number, "
       "but field 2, \"1\", is; give --header or --no-header\n",
       2, "a 1 2\nb 3 4\n"},
      // y = 2 and 4: mean 3, SE 1, t = 3 on one degree of freedom, p = 1 - 2 atan(3) / pi
      {"a missing-value text of the user's, and a separator forced",
       {"-", "-k", "0", "--na", "-999,?", "--sep", "tab", "--format", "csv"},
       "index,value,standard_error,t_value,p_value,confidence_lower,confidence_upper\n"
       "0,3,1,3,0.20483276469913345,-9.706204736174705,15.706204736174705\n\n"
       "name,value\npoints,2\ndegree,0\ndegrees_of_freedom,1\nrows_missing,2\nlevel,0.95\n"
       "residual_sd,1.4142135623730951\nr_squared,0\nadjusted_r_squared,0\nregression_ss,0\nresidual_ss,2\n"
       "f_statistic,n/a\nf_numerator_df,n/a\nf_denominator_df,n/a\nf_p_value,n/a\n"
       "log_likelihood,-2.8378770664093453\naic,9.67575413281869\nbic,7.0620484939385815\n\n"
       "covariance,0\n0,1\n",
       "", 0, "x y\tvalue\n1\t2\n2\t-999\n3\t?\n4\t4\n"},
      {"an x to predict at that is missing is an error, not a row left out",
       {"five.csv", "-k", "1", "--eval-file", "-"}, "", "polyfit: (standard input):3:1: a missing value: \"NA\"\n", 2,
       "x\n1\nNA\n"},
      {"the first line forced to data", {"-", "-x", "2", "-y", "3", "-k", "0", "--no-header", "--format", "csv"},
       "index,value,standard_error,t_value,p_value,confidence_lower,confidence_upper\n"
       "0,3,1,3,0.20483276469913345,-9.706204736174705,15.706204736174705\n\n"
       "name,value\npoints,2\ndegree,0\ndegrees_of_freedom,1\nrows_missing,0\nlevel,0.95\n"
       "residual_sd,1.4142135623730951\nr_squared,0\nadjusted_r_squared,0\nregression_ss,0\nresidual_ss,2\n"
       "f_statistic,n/a\nf_numerator_df,n/a\nf_denominator_df,n/a\nf_p_value,n/a\n"
       "log_likelihood,-2.8378770664093453\naic,9.67575413281869\nbic,7.0620484939385815\n\n"
       "covariance,0\n0,1\n",
       "", 0, "a 1 2\nb 3 4\n"},
  });
}

// R's own write.csv, write.csv2 and write.table output, and a spreadsheet's
// CSV exports, read by name: the fits R made of the same data, to the
// digits R gets (its float arithmetic leaves the last two or three in
// doubt; ours are each correctly rounded). The figures are R 4.2's, in
// fixtures/r/figures.txt.
TEST(Cli, FilesWrittenByRAndSpreadsheets) {
  const std::string dir = POLYFIT_FIXTURES;
  struct Fit {
    const char *name;
    std::vector<std::string> args;
    long points, rows_missing;
    std::vector<double> values, errors;  // R's, b0 first
  };
  const std::vector<Fit> fits = {
      {"cars, a line", {"r/cars.csv", "-x", "speed", "-y", "dist", "-k", "1"}, 50, 0,
       {-17.579094890510895, 3.9324087591240855}, {6.7584401693792335, 0.41551277665712222}},
      {"cars, a quadratic", {"r/cars.csv", "--x", "speed", "--y", "dist", "-k", "2"}, 50, 0,
       {2.470137785066298, 0.91328761424258498, 0.099959302069843881},
       {14.817164725023636, 2.0342204423119452, 0.065968210682339143}},
      {"mtcars: row names with blanks", {"r/mtcars.csv", "-x", "wt", "-y", "mpg", "-k", "2"}, 32, 0,
       {49.930810949451804, -13.380337083567277, 1.1710868938265},
       {4.2112880085330024, 2.5140052162449988, 0.35944555210561158}},
      {"mtcars by write.csv2: semicolons, decimal commas",
       {"r/mtcars2.csv", "-x", "wt", "-y", "mpg", "-k", "2", "--decimal-comma"}, 32, 0,
       {49.930810949451804, -13.380337083567277, 1.1710868938265},
       {4.2112880085330024, 2.5140052162449988, 0.35944555210561158}},
      {"mtcars weighted by hp", {"r/mtcars.csv", "-x", "wt", "-y", "mpg", "-w", "hp", "-k", "1"}, 32, 0,
       {34.004778384782831, -4.5687772793318437}, {1.9947706445143831, 0.5490327115384197}},
      {"airquality: 37 NA in Ozone", {"r/airquality.csv", "-x", "Temp", "-y", "Ozone", "-k", "2"}, 116, 37,
       {305.48576777805414, -9.5506039145326316, 0.078067981637511802},
       {122.12181809996054, 3.2080495947646948, 0.020856939227428106}},
      {"airquality: NA in either column", {"r/airquality.csv", "-x", "Solar.R", "-y", "Ozone", "-k", "1"}, 111, 42,
       {18.598727772023331, 0.12716527164751193}, {6.7479041628666669, 0.032776287916671545}},
      {"airquality by write.table: tabs, NA as empty fields",
       {"r/airquality.tsv", "-x", "Solar.R", "-y", "Ozone", "-k", "1"}, 111, 42,
       {18.598727772023331, 0.12716527164751193}, {6.7479041628666669, 0.032776287916671545}},
  };
  for (const Fit &f : fits) {
    std::vector<std::string> args = f.args;
    args.insert(args.end(), {"--format", "json"});
    const Transcript t = run_program(POLYFIT_BINARY, dir, "", {}, 0, {}, args);
    ASSERT_EQ(t.status, 0) << f.name << ": " << t.err;
    EXPECT_EQ(t.err, "") << f.name;
    const nlohmann::json j = nlohmann::json::parse(t.out);
    EXPECT_EQ(j["points"], f.points) << f.name;
    EXPECT_EQ(j["rows_missing"], f.rows_missing) << f.name;
    ASSERT_EQ(j["coefficients"].size(), f.values.size()) << f.name;
    for (std::size_t i = 0; i < f.values.size(); i++) {
      const double v = j["coefficients"][i]["value"], e = j["coefficients"][i]["standard_error"];
      EXPECT_NEAR(v, f.values[i], 1e-12 * std::fabs(f.values[i])) << f.name << ", a[" << i << "]";
      EXPECT_NEAR(e, f.errors[i], 1e-12 * f.errors[i]) << f.name << ", its standard error " << i;
    }
  }
  // The same data in two forms: the same report, to the bit.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> twins = {
      {{"r/mtcars.csv", "-x", "wt", "-y", "mpg", "-k", "3"},
       {"r/mtcars2.csv", "-x", "wt", "-y", "mpg", "-k", "3", "--decimal-comma"}},
      {{"r/airquality.csv", "-x", "Wind", "-y", "Ozone", "-k", "2"},
       {"r/airquality.tsv", "-x", "Wind", "-y", "Ozone", "-k", "2"}},
      {{"sheets/xy.csv", "-x", "x", "-y", "y", "-k", "2"}, {"sheets/xy-de.csv", "-x", "x", "-y", "y", "-k", "2", "--decimal-comma"}},
  };
  for (const auto &[a, b] : twins) {
    const Transcript ta = run_program(POLYFIT_BINARY, dir, "", {}, 0, {}, a);
    const Transcript tb = run_program(POLYFIT_BINARY, dir, "", {}, 0, {}, b);
    EXPECT_EQ(ta.status, 0) << a[0] << ": " << ta.err;
    EXPECT_EQ(ta.out, tb.out) << a[0] << " beside " << b[0];
  }
  // The spreadsheet's empty cell is a row left out.
  const Transcript sheet = run_program(POLYFIT_BINARY, dir, "", {}, 0, {}, {"sheets/xy.csv", "-k", "1"});
  EXPECT_NE(sheet.out.find("points              7 (1 row left out: missing values)\n"), std::string::npos)
      << sheet.out;
  // What the spreadsheet writes in a German locale, and in "Unicode", is
  // refused without the option, and with a way out named.
  check_one(dir, {"the decimal commas of a German export", {"sheets/xy-de.csv", "-k", "1"}, "",
                  "polyfit: sheets/xy-de.csv:2:1: \"0,5\" holds a comma: give --decimal-comma if it is a decimal "
                  "comma\n",
                  2});
  check_one(dir, {"a UTF-16 export", {"sheets/xy-utf16.csv", "-k", "1"}, "",
                  "polyfit: sheets/xy-utf16.csv: the file is in UTF-16 or UTF-32 (its byte-order mark says so): "
                  "save it as UTF-8\n",
                  2});
}

TEST(Cli, TheCommandLineInItsOwnWords) {
  const std::string more = " (polyfit --help lists the options)\n";
  check({
      {"an unknown long option", {"five.csv", "-k", "1", "--confidence", "0.9"}, "", "polyfit: unknown option '--confidence'" + more, 2},
      {"an unknown short one", {"five.csv", "-q", "-k", "1"}, "", "polyfit: unknown option '-q'" + more, 2},
      {"a value missing at the end", {"five.csv", "-k"}, "", "polyfit: option '-k' needs a value (K)" + more, 2},
      {"a value missing before another option", {"five.csv", "-x", "--degree", "1"}, "",
       "polyfit: option '-x' needs a value (COL)" + more, 2},
      {"a flag given a value", {"five.csv", "-k", "1", "--header=yes"}, "",
       "polyfit: option '--header' takes no value" + more, 2},
      {"standard input as two FILEs", {"-", "-", "-k", "1"}, "", "polyfit: standard input (-) can be one FILE only\n", 2},
      {"an empty FILE name", {"five.csv", "", "-k", "1"}, "", "polyfit: a FILE cannot be \"\"" + more, 2},
      {"a separator it does not know", {"five.csv", "-k", "1", "--sep", "|"}, "",
       "polyfit: --sep must be , ; tab or space, not \"|\"\n", 2},
      {"both header options", {"five.csv", "-k", "1", "--header", "--no-header"}, "",
       "polyfit: --header and --no-header: give one of them\n", 2},
      {"decimal commas between commas", {"five.csv", "-k", "1", "--sep", ",", "--decimal-comma"}, "",
       "polyfit: --decimal-comma makes the comma the decimal mark: it cannot be the separator too\n", 2},
      {"an empty missing-value text", {"five.csv", "-k", "1", "--na="}, "",
       "polyfit: option '--na' needs a value (TOKEN,...)" + more, 2},
      {"a way with missing values it does not know", {"five.csv", "-k", "1", "--missing", "drop"}, "",
       "polyfit: --missing must be omit or error, not \"drop\"\n", 2},
      {"an unknown method", {"five.csv", "-k", "1", "--method", "qr"}, "",
       "polyfit: --method must be exact or classic, not \"qr\"\n", 2},
      {"a level of 1", {"five.csv", "-k", "1", "--level", "1"}, "",
       "polyfit: --level must be a decimal between 0 and 1, not \"1\"\n", 2},
      {"a level as a percentage", {"five.csv", "-k", "1", "--level", "95%"}, "",
       "polyfit: --level must be a decimal between 0 and 1, not \"95%\"\n", 2},
      {"an interval of another kind", {"five.csv", "-k", "1", "--interval", "mean"}, "",
       "polyfit: --interval must be prediction, confidence or both, not \"mean\"\n", 2},
      {"digits that are no number", {"five.csv", "-k", "1", "--digits", "many"}, "",
       "polyfit: --digits must be a whole number from 1 to 200, not \"many\"\n", 2},
      {"an empty value is no value", {"five.csv", "-k", "1", "-w", ""}, "", "polyfit: option '-w' needs a value (COL)" + more, 2},
      {"nor is one after =", {"five.csv", "-k", "1", "--sep="}, "", "polyfit: option '--sep' needs a value (SEP)" + more, 2},
      {"nor a list of commas alone", {"five.csv", "-k", "1", "--na", ","}, "", "polyfit: option '--na' needs a value (TOKEN,...)\n", 2},
      {"an empty x in a list", {"five.csv", "-k", "1", "--eval=1,,2"}, "", "polyfit: --eval: an empty x in the list\n", 2},
      {"a missing-value text no field can be", {"five.csv", "-k", "1", "--na", " x"}, "",
       "polyfit: --na: \" x\" has blanks at an end, which no field keeps\n", 2},
      {"column 0", {"five.csv", "-k", "1", "-x", "0"}, "", "polyfit: -x: columns count from 1, and there is no column 0\n", 2},
      {"a column past any file's", {"five.csv", "-k", "1", "-y", "4294967297"}, "",
       "polyfit: -y: columns count from 1, and there is no column 4294967297\n", 2},
      {"a degree too large", {"five.csv", "-k", "99999999999999999999"}, "",
       "polyfit: the degree is too large: \"99999999999999999999\"\n", 2},
      {"with decimal commas, --eval's x are words of their own", {"comma.txt", "-k", "1", "--decimal-comma", "--eval", "2,5", "--format", "csv"},
       "index,value,standard_error,t_value,p_value,confidence_lower,confidence_upper\n0,2,n/a,n/a,n/a,n/a,n/a\n"
       "1,0.5,n/a,n/a,n/a,n/a,n/a\n\n"
       "name,value\npoints,2\ndegree,1\ndegrees_of_freedom,0\nrows_missing,0\nlevel,0.95\nresidual_sd,n/a\n"
       "r_squared,1\nadjusted_r_squared,n/a\nregression_ss,0.125\nresidual_ss,0\nf_statistic,n/a\n"
       "f_numerator_df,n/a\nf_denominator_df,n/a\nf_p_value,n/a\nlog_likelihood,inf\naic,-inf\nbic,-inf\n\n"
       "covariance,0,1\n0,n/a,n/a\n1,n/a,n/a\n\n"
       "x,fitted,standard_error,lower,upper\n2.5,3.25,n/a,n/a,n/a\n",
       "", 0},
      {"a file of x to predict at that holds none", {"five.csv", "-k", "1", "--eval-file", "-"}, "",
       "polyfit: (standard input) holds no x to predict at\n", 2, "x\n"},
      {"a file without rows", {"-", "-k", "1"}, "",
       "polyfit: the data cannot determine a polynomial of degree 1: (standard input) holds no rows of data\n", 1, "x,y\n"},
      {"a file whose rows were all left out", {"-", "-k", "auto"}, "",
       "polyfit: the data cannot choose a degree: all 2 rows of (standard input) were left out for missing values\n", 1,
       "x,y\n1,nan\n2,NA\n"},
      {"an option given twice: the last counts", {"five.csv", "-k", "5", "--degree=1", "--format", "csv"}, FIVE_CSV, "",
       0},
      {"--help before anything is checked", {"--help", "--degree"}, "", "polyfit: option '--degree' needs a value (K)" + more, 2},
  });
  // Everything --help lists, as the README's table names it; and no type
  // names of a parser.
  const Transcript help = run_program(POLYFIT_BINARY, scratch_dir(), "", {}, 0, {}, {"-h"});
  EXPECT_EQ(help.status, 0);
  for (const char *option : {"-k, --degree K", "-x, --x COL", "-y, --y COL", "-w, --weights COL", "--sep SEP",
                             "--header", "--no-header", "--decimal-comma", "--na TOKEN,...", "--missing omit|error",
                             "--format text|json|csv", "--digits D", "--method exact|classic", "--eval X...",
                             "--eval-file FILE", "--interval KIND", "--level L", "--max-bits B", "--plot FILE",
                             "-h, --help", "--version", "Examples:"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  for (const char *stock : {"TEXT", "INT", "REQUIRED", "[1 - 200]"}) EXPECT_EQ(help.out.find(stock), std::string::npos) << stock;
  // Written to a full disk, they end as every report does.
  for (const char *arg : {"--help", "--version"}) {
    const Transcript full = run_program(POLYFIT_BINARY, scratch_dir(), "", {}, 0, {Sink::Full, Sink::File}, {arg});
    EXPECT_EQ(full.status, 4) << arg;
    EXPECT_EQ(full.err, "polyfit: standard output could not be written: No space left on device\n") << arg;
  }
}

// Past a double's range a figure is the exact value to 17 digits, as
// briefly as they allow: 1e+400, never 1.0000000000000000e+400, and a
// non-zero value below the range never 0.
TEST(Cli, FiguresPastTheDoubleRange) {
  check({
      // y = 5 and 10 times 1e399: t and its p-value those of y = 5 and 10, the log-likelihood theirs
      // less 798 log 10 (-4.67045853015765... - 1837.46290420924...)
      {"y of 5e399 and 1e400", {"-", "-k", "0", "--format", "csv"},
       "index,value,standard_error,t_value,p_value,confidence_lower,confidence_upper\n"
       "0,7.5e+399,2.5e+399,3,0.20483276469913345,-2.4265511840436762e+400,3.9265511840436762e+400\n\n"
       "name,value\npoints,2\ndegree,0\ndegrees_of_freedom,1\nrows_missing,0\nlevel,0.95\n"
       "residual_sd,3.5355339059327376e+399\nr_squared,0\nadjusted_r_squared,0\nregression_ss,0\n"
       "residual_ss,1.25e+799\nf_statistic,n/a\nf_numerator_df,n/a\nf_denominator_df,n/a\nf_p_value,n/a\n"
       "log_likelihood,-1842.133362739406\naic,3688.266725478812\nbic,3685.6530198399323\n\n"
       "covariance,0\n0,6.25e+798\n",
       "", 0, "1 5e399\n2 1e400\n"},
      // within 1e-400, the fit is 2 at x = 1, 2, 3 and 4 at 1e400: RSS 2, R^2 3/5, t^2 = F = 3 on 2
      // degrees of freedom, p = 1 - sqrt(3/5); a[0]'s t sqrt(12), p = 1 - sqrt(6/7)
      {"a slope of 2e-400", {"-", "-k", "1", "--format", "csv"},
       "index,value,standard_error,t_value,p_value,confidence_lower,confidence_upper\n"
       "0,2,0.5773502691896257,3.4641016151377544,0.07417990022744854,-0.48413771175033105,4.484137711750331\n"
       "1,2e-400,1.1547005383792515e-400,1.7320508075688772,0.22540333075851662,-2.9682754235006621e-400,"
       "6.9682754235006621e-400\n\n"
       "name,value\npoints,4\ndegree,1\ndegrees_of_freedom,2\nrows_missing,0\nlevel,0.95\nresidual_sd,1\n"
       "r_squared,0.6\nadjusted_r_squared,0.4\nregression_ss,3\nresidual_ss,2\nf_statistic,3\nf_numerator_df,1\n"
       "f_denominator_df,2\nf_p_value,0.22540333075851662\nlog_likelihood,-4.289459771698801\n"
       "aic,14.578919543397602\nbic,12.737802626757272\n\n"
       "covariance,0,1\n0,0.3333333333333333,-3.3333333333333333e-401\n"
       "1,-3.3333333333333333e-401,1.3333333333333333e-800\n",
       "", 0, "1 1\n2 2\n3 3\n1e400 4\n"},
  });
}

// --interval and --level: the mean's confidence interval beside the
// prediction interval or in its place, at the level asked for, and the
// coefficients' at it too (y = 0.6 + 0.8 x through five points, 3 degrees
// of freedom: at x = 2.5 the fitted value is 2.6 with se sqrt(27/100), and
// t = 2.3533634 at 90%, 3.1824463 at 95%, 4.1765509 at 97.5%; a[i] -+ t
// se_i for the coefficients).
TEST(Cli, IntervalsAtALevel) {
  check({
      {"both at 90%", {"five.csv", "-k", "1", "--eval", "2.5", "10", "--interval", "both", "--level", "0.9", "--digits", "6"},
       "         value  standard error   t value   p-value  90% CI lower  90% CI upper\n"
       "a[0]  0.600000         1.14891  0.522233  0.637618      -2.10381       3.30381\n"
       "a[1]  0.800000        0.346410   2.30940  0.104088    -0.0152290       1.61523\n"
       "\n"
       "points              5\n"
       "degree              1\n"
       "degrees of freedom  3\n"
       "residual SD         1.09545\n"
       "R-squared           0.640000\n"
       "adjusted R-squared  0.520000\n"
       "regression SS       6.40000\n"
       "residual SS         3.60000\n"
       "F                   5.33333\n"
       "F numerator DF      1\n"
       "F denominator DF    3\n"
       "F p-value           0.104088\n"
       "log-likelihood      -6.27343\n"
       "AIC                 18.5469\n"
       "BIC                 17.3752\n"
       "\n"
       "  x   fitted  standard error  90% CI lower  90% CI upper  90% PI lower  90% PI upper\n"
       "2.5  2.60000        0.519615       1.37716       3.82284     -0.253302       5.45330\n"
       " 10  8.60000         2.47386       2.77810       14.4219       2.23286       14.9671\n",
       "", 0},
      {"the mean's alone, at 95%", {"five.csv", "-k", "1", "--eval", "2.5", "--interval", "confidence", "--format", "csv"},
       FIVE_CSV +
           "\n"
           "x,fitted,standard_error,confidence_lower,confidence_upper\n"
           "2.5,2.6,0.5196152422706631,0.9463523920666282,4.253647607933372\n",
       "", 0},
      {"both in JSON, a level written with an exponent", {"five.csv", "-k", "1", "--eval", "2.5", "--interval", "both",
                                                           "--level", "97.5e-2", "--format", "json"},
       "{\"method\": \"exact\", \"degree\": 1, \"points\": 5, \"rows_missing\": 0, \"degrees_of_freedom\": 3, "
       "\"level\": 0.975, \"coefficients\": [{\"index\": 0, \"value\": 0.6, "
       "\"standard_error\": 1.1489125293076057, \"t_value\": 0.5222329678670935, \"p_value\": 0.6376180914006017, "
       "\"confidence_lower\": -4.1984732137792715, \"confidence_upper\": 5.398473213779272}, {\"index\": 1, "
       "\"value\": 0.8, \"standard_error\": 0.34641016151377546, \"t_value\": 2.309401076758503, "
       "\"p_value\": 0.10408803866182786, \"confidence_lower\": -0.6467941106069707, "
       "\"confidence_upper\": 2.2467941106069707}], \"residual_sd\": 1.0954451150103321, \"r_squared\": 0.64, "
       "\"adjusted_r_squared\": 0.52, \"regression_ss\": 6.4, \"residual_ss\": 3.6, "
       "\"f_statistic\": 5.333333333333333, \"f_numerator_df\": 1, \"f_denominator_df\": 3, "
       "\"f_p_value\": 0.10408803866182786, \"log_likelihood\": -6.273432498593274, \"aic\": 18.546864997186546, "
       "\"bic\": 17.37517873448885, \"covariance\": [[1.32, -0.36], [-0.36, 0.12]], \"prediction_level\": 0.975, "
       "\"predictions\": [{\"x\": 2.5, \"fitted\": 2.6, \"standard_error\": 0.5196152422706631, "
       "\"confidence_lower\": 0.42980883408954396, \"confidence_upper\": 4.770191165910456, "
       "\"lower\": -2.4637793871243976, \"upper\": 7.663779387124397}]}\n",
       "", 0},
  });
}

// An end of a prediction interval that is exactly a short decimal (with 2
// degrees of freedom t^2 = 722/39 at 95%, and the whole end rational but
// a square root), or 10^-60 to either side of one, is rounded as its exact
// value: 0 as 0, a tie to even, the neighbours away from the boundary, each
// in a moment. The fixtures' make.py says how they are made.
TEST(Cli, IntervalEndsOnARoundingBoundary) {
  struct Case {
    const char *file;
    std::vector<std::string> more;
    const char *line;      // the predictions' row; the coefficient's is the same fit
    const char *interval;  // and beside it the coefficient's t value, p-value and confidence interval
  };
  // The coefficient's 95% interval is its value -+ 0.475 (t^2 = 722/39 times its variance 0.0121875 is
  // 0.475^2): its ends are short decimals too.
  const std::vector<Case> cases = {
      {"zero", {}, "0,5.947,0.11039701082909809,0,11.894", "53.869212176463286,0.0003444247358252296,5.472,6.422"},
      {"zero_above", {},
       "0,5.947,0.11039701082909809,1e-60,11.894",
       "53.869212176463286,0.0003444247358252296,5.472,6.422"},
      {"zero_below", {},
       "0,5.947,0.11039701082909809,-1e-60,11.894",
       "53.869212176463286,0.0003444247358252296,5.472,6.422"},
      {"zero", {"--digits", "3"}, "0,5.95,0.110,0.00,11.9", "53.9,0.000344,5.47,6.42"},
      {"zero_above", {"--digits", "3"}, "0,5.95,0.110,1.00e-60,11.9", "53.9,0.000344,5.47,6.42"},
      {"zero_below", {"--digits", "3"}, "0,5.95,0.110,-1.00e-60,11.9", "53.9,0.000344,5.47,6.42"},
      {"tie", {"--digits", "1"}, "0,3,0.1,-2,9", "30,0.001,3,4"},
      {"tie_above", {"--digits", "1"}, "0,3,0.1,-2,9", "30,0.001,3,4"},
      {"tie_below", {"--digits", "1"}, "0,3,0.1,-3,9", "30,0.001,3,4"},
      {"double", {},
       "0,6.947,0.11039701082909809,1.0000000000000004,12.894",
       "62.92742844962006,0.0002524384807393339,6.472,7.422000000000001"},
      {"double_above", {},
       "0,6.947,0.11039701082909809,1.0000000000000004,12.894",
       "62.92742844962006,0.0002524384807393339,6.472,7.422000000000001"},
      {"double_below", {},
       "0,6.947,0.11039701082909809,1.0000000000000002,12.894",
       "62.92742844962006,0.0002524384807393339,6.472,7.422000000000001"},
      {"fifty", {"--digits", "50"},
       "0,6.9470000000000000000000000000000000000000000000005,0.11039701082909808568455053408699067455218299351164,"
       "1.0000000000000000000000000000000000000000000000005,12.894000000000000000000000000000000000000000000000",
       "62.927428449620053435944415204293269014483303050292,0.00025243848073933389731194415493673492149830808456622,"
       "6.4720000000000000000000000000000000000000000000005,7.4220000000000000000000000000000000000000000000005"},
      {"fifty_above", {"--digits", "50"},
       "0,6.9470000000000000000000000000000000000000000000005,0.11039701082909808568455053408699067455218299351164,"
       "1.0000000000000000000000000000000000000000000000005,12.894000000000000000000000000000000000000000000001",
       "62.927428449620053435944415204293269014483303050292,0.00025243848073933389731194415493673492149830808456622,"
       "6.4720000000000000000000000000000000000000000000005,7.4220000000000000000000000000000000000000000000005"},
      {"fifty_below", {"--digits", "50"},
       "0,6.9470000000000000000000000000000000000000000000005,0.11039701082909808568455053408699067455218299351164,"
       "1.0000000000000000000000000000000000000000000000005,12.894000000000000000000000000000000000000000000000",
       "62.927428449620053435944415204293269014483303050292,0.00025243848073933389731194415493673492149830808456622,"
       "6.4720000000000000000000000000000000000000000000005,7.4220000000000000000000000000000000000000000000005"},
      {"negative", {},
       "0,-5.947,0.11039701082909809,-11.894,0",
       "-53.869212176463286,0.0003444247358252296,-6.422,-5.472"},
      {"negative_above", {},
       "0,-5.947,0.11039701082909809,-11.894,1e-60",
       "-53.869212176463286,0.0003444247358252296,-6.422,-5.472"},
      {"negative_below", {},
       "0,-5.947,0.11039701082909809,-11.894,-1e-60",
       "-53.869212176463286,0.0003444247358252296,-6.422,-5.472"},
  };
  // Every y of a file moves alike and its spread about the mean does not: the fit's figures and the
  // covariance are those of every file, at each count of digits.
  const std::map<std::string, std::string> spread = {
      {"",
       "name,value\npoints,3\ndegree,0\ndegrees_of_freedom,2\nrows_missing,0\nlevel,0.95\n"
       "residual_sd,1.3777546951471442\nr_squared,0\nadjusted_r_squared,0\nregression_ss,0\nresidual_ss,3.796416\n"
       "f_statistic,n/a\nf_numerator_df,n/a\nf_denominator_df,n/a\nf_p_value,n/a\n"
       "log_likelihood,0.7404502646150092\naic,2.519099470769982\nbic,0.7163240481062011\n\n"
       "covariance,0\n0,0.0121875\n"},
      {"3",
       "name,value\npoints,3\ndegree,0\ndegrees_of_freedom,2\nrows_missing,0\nlevel,0.95\nresidual_sd,1.38\n"
       "r_squared,0.00\nadjusted_r_squared,0.00\nregression_ss,0.00\nresidual_ss,3.80\nf_statistic,n/a\n"
       "f_numerator_df,n/a\nf_denominator_df,n/a\nf_p_value,n/a\nlog_likelihood,0.740\naic,2.52\nbic,0.716\n\n"
       "covariance,0\n0,0.0122\n"},
      {"1",
       "name,value\npoints,3\ndegree,0\ndegrees_of_freedom,2\nrows_missing,0\nlevel,0.95\nresidual_sd,1\n"
       "r_squared,0\nadjusted_r_squared,0\nregression_ss,0\nresidual_ss,4\nf_statistic,n/a\nf_numerator_df,n/a\n"
       "f_denominator_df,n/a\nf_p_value,n/a\nlog_likelihood,0.7\naic,3\nbic,0.7\n\n"
       "covariance,0\n0,0.01\n"},
      {"50",
       "name,value\npoints,3\ndegree,0\ndegrees_of_freedom,2\nrows_missing,0\nlevel,0.95\n"
       "residual_sd,1.3777546951471441093431906654056436184112437590253\n"
       "r_squared,0.0000000000000000000000000000000000000000000000000\n"
       "adjusted_r_squared,0.0000000000000000000000000000000000000000000000000\n"
       "regression_ss,0.0000000000000000000000000000000000000000000000000\n"
       "residual_ss,3.7964160000000000000000000000000000000000000000000\nf_statistic,n/a\nf_numerator_df,n/a\n"
       "f_denominator_df,n/a\nf_p_value,n/a\nlog_likelihood,0.74045026461500915003860307017587008670413345309220\n"
       "aic,2.5190994707699816999227938596482598265917330938156\n"
       "bic,0.71632404810620108271328433349331123588671420946110\n\n"
       "covariance,0\n0,0.012187500000000000000000000000000000000000000000000\n"},
  };
  const std::string dir = std::string(POLYFIT_FIXTURES) + "/boundary";
  for (const Case &c : cases) {
    std::vector<std::string> args = {std::string(c.file) + ".txt", "-k", "0", "-w", "3", "--eval=0", "--format", "csv"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    // With K = 0 the coefficient and its error are the fitted value and its.
    const std::string line = c.line;
    const std::size_t third = line.find(',', line.find(',', 2) + 1);
    const std::string out = "index,value,standard_error,t_value,p_value,confidence_lower,confidence_upper\n0," +
                            line.substr(2, third - 2) + "," + c.interval + "\n\n" +
                            spread.at(c.more.empty() ? "" : c.more[1]) + "\nx,fitted,standard_error,lower,upper\n" +
                            line + "\n";
    expect_run(run_program(POLYFIT_BINARY, dir, "", {}, 0, {}, args), out, "", 0,
               std::string(c.file) + (c.more.empty() ? "" : " " + c.more[1]));
  }
}

// An end that holds t (3 degrees of freedom) within about 1e-200 of 0:
// y = E -+ 1 for E the end of y = -+1 to 200 digits. Within the default
// bound on the precision it is decided; within 512 bits it is not, and no
// digit is guessed: "?" where it stands, null in JSON and named under
// "undecided", a note on standard error, and the run is still a success.
// (The coefficient's own interval, E -+ t / sqrt(3), is far from 0: decided
// within either bound.)
TEST(Cli, AFigureTheBoundLeavesUndecided) {
  const std::string dir = fixtures();
  const Transcript first = run_program(POLYFIT_BINARY, dir, "1 -1\n2 1\n3 -1\n4 1\n", {}, 0, {},
                                       {"-", "-k", "0", "--eval", "0", "--digits", "200", "--format", "csv"});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string end = first.out.substr(first.out.rfind(',') + 1, 201);
  ASSERT_EQ(end.substr(0, 2), "4.");
  const std::string rest = end.substr(1);
  const std::string near = "1 3" + rest + "\n2 5" + rest + "\n3 3" + rest + "\n4 5" + rest + "\n";
  const std::string head =
      "index,value,standard_error,t_value,p_value,confidence_lower,confidence_upper\n"
      "0,4.108520513521044,0.5773502691896257,7.116166273357423,0.005710694305070634,2.271134282483964,"
      "5.9459067445581235\n\n"
      "name,value\npoints,4\ndegree,0\ndegrees_of_freedom,3\nrows_missing,0\nlevel,0.95\n"
      "residual_sd,1.1547005383792515\nr_squared,0\nadjusted_r_squared,0\nregression_ss,0\nresidual_ss,4\n"
      "f_statistic,n/a\nf_numerator_df,n/a\nf_denominator_df,n/a\nf_p_value,n/a\nlog_likelihood,-5.675754132818691\n"
      "aic,15.351508265637381\nbic,14.124096987877163\n\n"
      "covariance,0\n0,0.3333333333333333\n\n"
      "x,fitted,standard_error,lower,upper\n0,4.108520513521044,0.5773502691896257,";
  expect_run(run_program(POLYFIT_BINARY, dir, near, {}, 0, {}, {"-", "-k", "0", "--eval", "0", "--format", "csv"}),
             head + "3.623389692263394e-200,8.217041027042088\n", "", 0, "within the default bound");
  const std::string note = "polyfit: note: lower at x = 0 is not decided within 512 bits (--max-bits lifts it): "
                           "not one digit of it is certain, and it is shown as ?\n";
  expect_run(run_program(POLYFIT_BINARY, dir, near, {}, 0, {},
                         {"-", "-k", "0", "--eval", "0", "--max-bits", "512", "--format", "csv"}),
             head + "?,8.217041027042088\n", note, 0, "within 512 bits");
  expect_run(
      run_program(POLYFIT_BINARY, dir, near, {}, 0, {},
                  {"-", "-k", "0", "--eval", "0", "--max-bits", "512", "--format", "json"}),
      "{\"method\": \"exact\", \"degree\": 0, \"points\": 4, \"rows_missing\": 0, \"degrees_of_freedom\": 3, "
      "\"level\": 0.95, \"coefficients\": [{\"index\": 0, \"value\": 4.108520513521044, "
      "\"standard_error\": 0.5773502691896257, \"t_value\": 7.116166273357423, \"p_value\": 0.005710694305070634, "
      "\"confidence_lower\": 2.271134282483964, \"confidence_upper\": 5.9459067445581235}], "
      "\"residual_sd\": 1.1547005383792515, \"r_squared\": 0, \"adjusted_r_squared\": 0, \"regression_ss\": 0, "
      "\"residual_ss\": 4, \"f_statistic\": null, \"f_numerator_df\": null, \"f_denominator_df\": null, "
      "\"f_p_value\": null, \"log_likelihood\": -5.675754132818691, \"aic\": 15.351508265637381, "
      "\"bic\": 14.124096987877163, \"covariance\": [[0.3333333333333333]], \"prediction_level\": 0.95, "
      "\"predictions\": [{\"x\": 0, \"fitted\": 4.108520513521044, \"standard_error\": 0.5773502691896257, "
      "\"lower\": null, \"upper\": 8.217041027042088}], \"undecided\": [{\"figure\": \"lower at x = 0\", "
      "\"shown\": \"?\", "
      "\"reason\": \"not decided within the bound on the precision: the digits shown are certain\"}]}\n",
      note, 0, "within 512 bits, in JSON");
}

// With --digits a number reads as a table's reader wants it: plain while
// its leading digit's exponent is from -5 to 15, padded with the zeros its
// magnitude needs, and scientific beyond.
TEST(Cli, DigitsInPlainNotationWhereTheyRead) {
  // (the rows name themselves by these texts, which outlive them)
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"21190", "21190"},         {"0.00001234", "0.00001234"}, {"0.000001234", "1.234e-06"},
      {"1.234e15", "1234000000000000"}, {"1.234e16", "1.234e+16"},    {"-9.9996e3", "-10000"}};
  // The same y three times: an exact fit, t = y / 0 and its p-value 0, the interval y alone, every
  // spread 0 (R-squared 0/0) and a likelihood without bound.
  const std::string figures =
      "\nname,value\npoints,3\ndegree,0\ndegrees_of_freedom,2\nrows_missing,0\nlevel,0.95\nresidual_sd,0.000\n"
      "r_squared,n/a\nadjusted_r_squared,n/a\nregression_ss,0.000\nresidual_ss,0.000\nf_statistic,n/a\n"
      "f_numerator_df,n/a\nf_denominator_df,n/a\nf_p_value,n/a\nlog_likelihood,inf\naic,-inf\nbic,-inf\n\n"
      "covariance,0\n0,0.000\n";
  std::vector<Row> rows;
  for (const auto &[value, shown] : cases) {
    const std::string y = " " + value + "\n";
    const std::string t = shown[0] == '-' ? "-inf" : "inf";
    rows.push_back({value.c_str(), {"-", "-k", "0", "--digits", "4", "--format", "csv"},
                    "index,value,standard_error,t_value,p_value,confidence_lower,confidence_upper\n0," + shown +
                        ",0.000," + t + ",0.000," + shown + "," + shown + "\n" + figures,
                    "", 0, "1" + y + "2" + y + "3" + y});
  }
  check(rows);
}

// What a file holds reaches a message only as text a terminal shows as
// text: NUL and escape sequences as \xNN, a long field cut; and JSON stays
// JSON whatever the bytes (what is not UTF-8 there becomes U+FFFD).
TEST(Cli, HostileTextInMessages) {
  const std::string big(100000, '7');
  check({
      {"NUL and an escape sequence", {"-", "-k", "0"}, "",
       "polyfit: (standard input):2:2: not a number: \"a\\x00b\\x1b[2J\"\n", 2,
       std::string("x,y\n1,a\0b\x1b[2J\n", 14)},
      {"the same in JSON", {"-", "-k", "0", "--format", "json"},
       "{\"error\":{\"message\":\"(standard input):2:2: not a number: \\\"a\\\\x00b\\\\x1b[2J\\\"\",\"status\":2}}\n",
       "polyfit: (standard input):2:2: not a number: \"a\\x00b\\x1b[2J\"\n", 2, std::string("x,y\n1,a\0b\x1b[2J\n", 14)},
      {"bytes that are not UTF-8, in JSON", {"-", "-k", "0", "--format", "json"},
       "{\"error\":{\"message\":\"(standard input):2:2: not a number: \\\"\xEF\xBF\xBD(\\\"\",\"status\":2}}\n",
       "polyfit: (standard input):2:2: not a number: \"\xC3\x28\"\n", 2, "x,y\n1,\xC3\x28\n"},
      {"a byte-order mark where no reader skips it", {"-", "-k", "0"}, "",
       "polyfit: (standard input):2:1: not a number: \"\\xef\\xbb\\xbf1\"\n", 2, "x,y\n\xEF\xBB\xBF" "1,2\n"},
      {"a C1 control in UTF-8", {"-", "-k", "0"}, "", "polyfit: (standard input):2:2: not a number: \"\\xc2\\x9b31m\"\n",
       2, "x,y\n1,\xC2\x9B" "31m\n"},
      {"a field of 100,000 bytes, cut", {"-", "-k", "0"}, "",
       "polyfit: (standard input):2:2: \"" + big.substr(0, 59) + ",\"... (100001 bytes) holds a comma: give "
       "--decimal-comma if it is a decimal comma\n",
       2, "x y\n1 " + big.substr(0, 59) + "," + big.substr(59) + "\n"},
  });
  const Transcript full =
      run_program(POLYFIT_BINARY, fixtures(), "", {}, 0, {Sink::Full, Sink::File}, {"nosuch.txt", "-k", "1", "--format", "json"});
  EXPECT_EQ(full.status, 4);
  EXPECT_EQ(full.err,
            "polyfit: cannot read nosuch.txt: No such file or directory\n"
            "polyfit: standard output could not be written: No space left on device\n");
}

std::string file_text(const std::string &path) {
  std::string text;
  if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

// The names in dir that begin with prefix.
int files_starting(const std::string &dir, const std::string &prefix) {
  return std::system(("ls -a " + dir + " | grep -q '^" + prefix + "'").c_str()) == 0 ? 1 : 0;
}

// A picture is written whole under its name, or not at all: a full disk
// (here a limit on the file's size), or a signal while it is drawn, leaves
// the old file as it was and no temporary file beside it; an input is
// never the target.
// Each row's diagnostics to a file, in the file's order: R's hatvalues
// 0.356, 0.704, 0.104, 0.836 for w.txt's points of non-zero weight, and its
// rstandard, rstudent and cooks.distance; the row of weight 0 with its
// fitted value and residual only, the row left out for its missing x with
// its line alone. Where the points are as many as the distinct x allow, a
// point of its own x has leverage 1, and the report says which.
TEST(Cli, EachRowsDiagnosticsToAFile) {
  const std::string dir = fixtures() + "/diagnostics";
  ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
  const auto put = [&dir](const std::string &name, const std::string &text) { put_file(dir + "/" + name, text); };
  put("w.csv", "x,y,w\n1,1,1\n2,3,4\nNA,9,1\n3,2,0\n4,5,0.25\n5,4,1\n");
  put("lev.txt", "1 1\n1 2\n2 2\n3 4\n4 7\n");
  const std::string head = "line,x,y,w,fitted,residual,leverage,rstandard,rstudent,cooks_distance,note\n";
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string file;     // what --points wrote
    std::string report;   // the report's last lines
  } cases[] = {
      {"weights, a zero and a missing x",
       {"w.csv", "-k", "1", "-w", "w", "--points", "out.csv"},
       head + "2,1,1,1,2.052,-1.052,0.356,-1.2744710426723287,-2.0791975615607092,0.4489459721624721,\n"
              "3,2,3,4,2.672,0.328,0.704,1.172236257307765,1.481752960764612,1.6341098672882253,\n"
              "4,,,,,,,,,,missing x\n"
              "5,3,2,0,3.292,-1.292,,,,,weight 0\n"
              "6,4,5,0.25,3.912,1.088,0.104,0.5587300905353794,0.4300697617828996,0.01811754947725782,\n"
              "7,5,4,1,4.532,-0.532,0.836,-1.2771646059090949,-2.1029146440119724,4.1574418413740135,\n",
       "BIC                      12.963323960501704\nlargest Cook's distance  4.1574418413740135 at line 7\n"},
      {"to digits, as the report",
       {"w.csv", "-k", "1", "-w", "w", "--points", "out.csv", "--digits", "3"},
       head + "2,1,1,1,2.05,-1.05,0.356,-1.27,-2.08,0.449,\n"
              "3,2,3,4,2.67,0.328,0.704,1.17,1.48,1.63,\n"
              "4,,,,,,,,,,missing x\n"
              "5,3,2,0,3.29,-1.29,,,,,weight 0\n"
              "6,4,5,0.25,3.91,1.09,0.104,0.559,0.430,0.0181,\n"
              "7,5,4,1,4.53,-0.532,0.836,-1.28,-2.10,4.16,\n",
       "BIC                      13.0\nlargest Cook's distance  4.16 at line 7\n"},
      // the two points at x = 1 share what the cubic through four x leaves;
      // one degree of freedom: no fit without a point to studentize by
      {"leverage 1", {"lev.txt", "-k", "3", "--points", "out.csv"},
       head + "1,1,1,1,1.5,-0.5,0.5,-1,,0.25,\n2,1,2,1,1.5,0.5,0.5,1,,0.25,\n3,2,2,1,2,0,1,,,,leverage 1\n"
              "4,3,4,1,4,0,1,,,,leverage 1\n5,4,7,1,7,0,1,,,,leverage 1\n",
       "largest Cook's distance  0.25 at line 1\nleverage 1 at lines      3, 4, 5\n"},
  };
  for (const Case &c : cases) {
    const Transcript t = run_program(POLYFIT_BINARY, dir, "", {}, 0, {}, c.args);
    EXPECT_EQ(t.status, 0) << c.name << ": " << t.err;
    EXPECT_EQ(file_text(dir + "/out.csv"), c.file) << c.name;
    ASSERT_GE(t.out.size(), c.report.size()) << c.name;
    EXPECT_EQ(t.out.substr(t.out.size() - c.report.size()), c.report) << c.name;
  }
  // JSON names the same points.
  const Transcript j = run_program(POLYFIT_BINARY, dir, "", {}, 0, {},
                                   {"lev.txt", "-k", "3", "--points", "out.csv", "--format", "json"});
  EXPECT_NE(j.out.find("\"largest_cooks_distance\": {\"line\": 1, \"value\": 0.25}, \"leverage_one\": [3, 4, 5]"),
            std::string::npos)
      << j.out;
  check_one(dir, {"the file is no input's", {"w.csv", "-k", "1", "--points", "w.csv"}, "",
                  "polyfit: cannot write w.csv: it is the input file w.csv\n", 2});
  check_one(dir, {"the file is no picture's", {"w.csv", "-k", "1", "--points", "w.png", "--plot", "w.png"}, "",
                  "polyfit: cannot write w.png: it is --plot's picture too\n", 2});
  check_one(dir, {"the report has standard output", {"w.csv", "-k", "1", "--points", "-"}, "",
                  "polyfit: --points writes to a file: the report has standard output\n", 2});
  check_one(dir, {"the classic method", {"w.csv", "-k", "1", "--points", "p.csv", "--method", "classic"}, "",
                  "polyfit: the classic method gives no diagnostics\n", 2});
}

// Several FILEs are one data set: their rows one after another, each file
// read by its own first lines (its separator, its header or none), each
// line named in its own file.
TEST(Cli, SeveralFilesAreOneDataSet) {
  const std::string dir = fixtures() + "/several";
  ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
  const auto put = [&dir](const std::string &name, const std::string &text) { put_file(dir + "/" + name, text); };
  put("whole.csv", "x,y,w\n1,1,1\n2,3,4\nNA,9,1\n3,2,0\n4,5,0.25\n5,4,1\n");
  put("one.csv", "x,y,w\n1,1,1\n2,3,4\nNA,9,1\n");
  put("two.txt", "# the rest, by hand\n3 2 0\n4\t5 0.25\n5 4 1\n");
  put("three.csv", "x,y,w\n3,2,0\n4,5,0.25\n5,4,1\n");
  put("bad.csv", "x,y,w\n3,2,0\n4,five,1\n");
  put("empty.csv", "x,y,w\n");
  put("gaps.csv", "x,y,w\n,1,1\n");
  const std::vector<std::string> by_number = {"-x", "1", "-y", "2", "-w", "3", "-k", "1"};
  const auto with = [](std::vector<std::string> a, const std::vector<std::string> &more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  const Transcript whole = run_program(POLYFIT_BINARY, dir, "", {}, 0, {}, with(by_number, {"whole.csv"}));
  ASSERT_EQ(whole.status, 0) << whole.err;
  for (const auto &files : std::vector<std::vector<std::string>>{{"one.csv", "two.txt"}, {"one.csv", "three.csv"},
                                                                  {"empty.csv", "one.csv", "three.csv"}}) {
    for (const char *form : {"text", "json"}) {
      const Transcript t = run_program(POLYFIT_BINARY, dir, "", {}, 0, {}, with(with(by_number, files), {"--format", form}));
      const Transcript w = run_program(POLYFIT_BINARY, dir, "", {}, 0, {}, with(by_number, {"whole.csv", "--format", form}));
      EXPECT_EQ(t.out, w.out) << files[1] << " " << form;
      EXPECT_EQ(t.err, "") << files[1];
      EXPECT_EQ(t.status, 0) << files[1];
    }
  }
  // Each point's line is that of its own file, and the file begins it.
  const Transcript p =
      run_program(POLYFIT_BINARY, dir, "", {}, 0, {}, with(by_number, {"one.csv", "two.txt", "--points", "out.csv"}));
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(file_text(dir + "/out.csv"),
            "file,line,x,y,w,fitted,residual,leverage,rstandard,rstudent,cooks_distance,note\n"
            "one.csv,2,1,1,1,2.052,-1.052,0.356,-1.2744710426723287,-2.0791975615607092,0.4489459721624721,\n"
            "one.csv,3,2,3,4,2.672,0.328,0.704,1.172236257307765,1.481752960764612,1.6341098672882253,\n"
            "one.csv,4,,,,,,,,,,missing x\n"
            "two.txt,2,3,2,0,3.292,-1.292,,,,,weight 0\n"
            "two.txt,3,4,5,0.25,3.912,1.088,0.104,0.5587300905353794,0.4300697617828996,0.01811754947725782,\n"
            "two.txt,4,5,4,1,4.532,-0.532,0.836,-1.2771646059090949,-2.1029146440119724,4.1574418413740135,\n");
  const std::string last = "largest Cook's distance  4.1574418413740135 at line 4 of two.txt\n";
  ASSERT_GE(p.out.size(), last.size());
  EXPECT_EQ(p.out.substr(p.out.size() - last.size()), last);
  const Transcript j = run_program(POLYFIT_BINARY, dir, "", {}, 0, {},
                                   with(by_number, {"one.csv", "two.txt", "--points", "out.csv", "--format", "json"}));
  EXPECT_NE(j.out.find("\"largest_cooks_distance\": {\"line\": 4, \"value\": 4.1574418413740135, \"file\": \"two.txt\"}"),
            std::string::npos)
      << j.out;

  const std::string undetermined = "polyfit: the data cannot determine a polynomial of degree 1: ";
  for (const Row &c : std::vector<Row>{
           {"a bad line, named in its file", with(by_number, {"one.csv", "bad.csv"}), "",
            "polyfit: bad.csv:3:2: not a number: \"five\"\n", 2},
           {"a file that cannot be read", with(by_number, {"one.csv", "none.csv"}), "",
            "polyfit: cannot read none.csv: No such file or directory\n", 2},
           {"no rows in any", with(by_number, {"empty.csv", "empty.csv"}), "",
            undetermined + "empty.csv and empty.csv hold no rows of data\n", 1},
           {"every row left out", with(by_number, {"empty.csv", "gaps.csv", "gaps.csv"}), "",
            undetermined + "all 2 rows of empty.csv, gaps.csv and gaps.csv were left out for missing values\n", 1},
       })
    check_one(dir, c);
}

TEST(Cli, APictureIsWrittenWholeOrNotAtAll) {
  const std::string dir = fixtures() + "/pictures";
  ASSERT_EQ(std::system(("mkdir -p " + dir + " && cp " + fixtures() + "/five.csv " + dir).c_str()), 0);
  const auto put = [&dir](const std::string &name, const std::string &text) { put_file(dir + "/" + name, text); };
  for (const char *name : {"old.svg", "old.png", "old.pdf"}) {
    put(name, "the old picture");
    // SIGXFSZ ignored, as a shell's trap leaves it, so that a write past
    // the limit fails with EFBIG rather than ending the run.
    const Transcript t = run_program("/bin/sh", dir, "", {}, 0, {},
                                     {"-c", std::string("trap '' XFSZ; ulimit -f 2; exec ") + POLYFIT_BINARY +
                                                " five.csv -k 1 --format csv --plot " + name});
    EXPECT_EQ(t.status, 2) << name;
    EXPECT_EQ(t.out, "") << name;
    EXPECT_EQ(t.err, std::string("polyfit: cannot draw ") + name + ": it could not be written: File too large\n") << name;
    EXPECT_EQ(file_text(dir + "/" + name), "the old picture") << name;
    EXPECT_EQ(files_starting(dir, std::string(".") + name), 0) << name;
  }
  // Drawn in full, it takes the old one's place and keeps its permissions.
  ASSERT_EQ(chmod((dir + "/old.svg").c_str(), 0640), 0);
  const Transcript made = run_program(POLYFIT_BINARY, dir, "", {}, 0, {}, {"five.csv", "-k", "1", "--plot", "old.svg"});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(file_text(dir + "/old.svg").rfind("<?xml", 0), 0u);
  struct stat st;
  ASSERT_EQ(stat((dir + "/old.svg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A PDF made at another second is the same file where SOURCE_DATE_EPOCH
  // gives its dates; without it, it holds the time it was made.
  std::string pdf[2];
  for (int k = 0; k < 2; k++) {
    if (k == 1) sleep(1);
    const Transcript t = run_program(POLYFIT_BINARY, dir, "", {{"SOURCE_DATE_EPOCH", "1700000000"}}, 0, {},
                                     {"five.csv", "-k", "1", "--plot", "dated.pdf"});
    EXPECT_EQ(t.status, 0) << t.err;
    pdf[k] = file_text(dir + "/dated.pdf");
  }
  EXPECT_EQ(pdf[0], pdf[1]);
  EXPECT_NE(pdf[0].find("/CreationDate (20231114221320Z)"), std::string::npos);

  // A header name that is not UTF-8 is drawn, with U+FFFD for its bytes.
  put("latin1.csv", "x,M\xE4nge\n1,1\n2,3\n3,2\n");
  const Transcript latin = run_program(POLYFIT_BINARY, dir, "", {}, 0, {}, {"latin1.csv", "-k", "1", "--plot", "l.svg"});
  EXPECT_EQ(latin.status, 0) << latin.err;
  EXPECT_NE(file_text(dir + "/l.svg").find("<svg"), std::string::npos);

  // The input itself, by its name or through a link.
  put("pts.svg", "1 1\n2 3\n3 2\n");
  ASSERT_EQ(symlink("pts.svg", (dir + "/link.svg").c_str()), 0);
  for (const char *target : {"pts.svg", "link.svg", "./pts.svg"}) {
    expect_run(run_program(POLYFIT_BINARY, dir, "", {}, 0, {}, {"pts.svg", "-k", "1", "--plot", target}), "",
               std::string("polyfit: cannot draw ") + target + ": it is the input file pts.svg\n", 2, target);
    EXPECT_EQ(file_text(dir + "/pts.svg"), "1 1\n2 3\n3 2\n");
  }

  // SIGTERM while a large picture is drawn: sent once its temporary file
  // is there.
  std::string many = "x y\n";
  for (int i = 0; i < 200000; i++) many += std::to_string(i % 1000) + " " + std::to_string(i % 7) + "\n";
  put("many.txt", many);
  put("big.svg", "the old picture");
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(POLYFIT_BINARY, "polyfit", "many.txt", "-k", "1", "--plot", "big.svg", static_cast<char *>(nullptr));
    _exit(121);
  }
  // A many points' picture is drawn in some tens of milliseconds: looked
  // for often, for as long as the run may take under the sanitizers.
  bool seen = false, ended = false;
  int status = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!seen && !ended && std::chrono::steady_clock::now() < give_up) {
    seen = files_starting(dir, ".big.svg.") == 1;
    if (!seen) {
      ended = waitpid(child, &status, WNOHANG) == child;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  if (!ended) {
    kill(child, SIGTERM);
    waitpid(child, &status, 0);
  }
  EXPECT_TRUE(seen) << "no temporary file was seen";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(file_text(dir + "/big.svg"), "the old picture");
  EXPECT_EQ(files_starting(dir, ".big.svg."), 0);
}

// Memory that runs out anywhere in a run of the exact method (the Nth
// allocation failed, N rising until a run no longer meets a failure) ends
// in one way: the documented line, the JSON error object, status 255 and
// nothing else; or, where the failure is one the run can do without, in
// the report it would have made anyway. The loader's own requests are
// spared: it ends a run it cannot serve itself, where nothing can tell it.
TEST(Cli, MemoryThatRunsOutAnywhere) {
#ifdef POLYFIT_SANITIZED
  GTEST_SKIP() << "the sanitizers own the allocator";
#endif
  if (std::getenv("POLYFIT_VALGRIND") != nullptr) GTEST_SKIP() << "valgrind owns the allocator";
  const std::string dir = fixtures();
  const std::vector<std::string> args = {"five.csv", "-k", "auto:2", "--eval", "2", "--format", "json"};
  const Transcript whole = run_program(POLYFIT_BINARY, dir, "", {}, 0, {}, args);
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string ended = "{\"error\":{\"message\":\"not enough memory for this fit\",\"status\":255}}\n";
  constexpr int WORKERS = 4;
  std::vector<std::string> faults(WORKERS);
  std::vector<long> runs(WORKERS, 0);
  std::vector<std::thread> crew;
  for (int t = 0; t < WORKERS; t++) {
    crew.emplace_back([&, t] {
      const std::string mark = dir + "/failed." + std::to_string(t);
      for (long n = 1 + t;; n += WORKERS) {
        std::remove(mark.c_str());
        const Env env = {{"LD_PRELOAD", FAILALLOC_LIBRARY}, {"FAILALLOC_NTH", std::to_string(n)},
                         {"FAILALLOC_MARK", mark}, {"FAILALLOC_SPARE_LOADER", "1"}};
        const Transcript r = run_program(POLYFIT_BINARY, dir, "", env, 0, {}, args);
        if (std::FILE *f = std::fopen(mark.c_str(), "r")) {
          std::fclose(f);
        } else {
          break;  // past the run's last allocation
        }
        runs[t]++;
        const bool ok = (r.status == 255 && r.out == ended && r.err == "polyfit: not enough memory for this fit\n") ||
                        (r.status == 0 && r.out == whole.out && r.err.empty());
        if (!ok && faults[t].empty())
          faults[t] = "allocation " + std::to_string(n) + ": status " + std::to_string(r.status) + ", out \"" +
                      r.out.substr(0, 200) + "\", err \"" + r.err.substr(0, 200) + "\"";
      }
    });
  }
  for (std::thread &w : crew) w.join();
  long total = 0;
  for (int t = 0; t < WORKERS; t++) {
    EXPECT_EQ(faults[t], "");
    total += runs[t];
  }
  // A fit's every stage allocates: far more than a few were failed.
  EXPECT_GT(total, 1000);
}

// The work of the exact method, bounded before it starts: a 13-byte field
// of a billion digits, a weight of 1e-400000000, an exponent past a
// word, a degree or a choice of a hundred and more, each end at once with
// what is too large and the option that lifts the bound.
TEST(Cli, BoundsOnTheWorkOfAFit) {
  std::string hundred = "x y\n";
  for (int i = 0; i < 200; i++) hundred += std::to_string(i) + " " + std::to_string(i % 3) + "\n";
  check({
      {"a value of a billion digits", {"-", "-k", "0"}, "",
       "polyfit: (standard input): column 2 would be whole numbers of 1000000001 digits (line 2 holds "
       "1e+999999999, line 3 holds 0.5), more than the bound of 10000: --max-digits lifts it\n",
       2, "x y\n1 1e999999999\n2 0.5\n"},
      {"a weight that makes every weight long", {"-", "-k", "0", "-w", "3"}, "",
       "polyfit: (standard input): column 3 would be whole numbers of 400000001 digits (line 2 holds 1, line 1 holds "
       "1e-400000000), more than the bound of 10000: --max-digits lifts it\n",
       2, "1 1 1e-400000000\n2 3 1\n"},
      {"an exponent past any word", {"-", "-k", "0"}, "",
       "polyfit: (standard input): column 2 would be whole numbers of 10000000000000000 digits (line 1 holds "
       "1e+(an exponent of 16 digits or more)), more than the bound of 10000: --max-digits lifts it\n",
       2, "1 1e99999999999999999999\n2 3\n"},
      {"an x to predict at", {"five.csv", "-k", "1", "--eval", "1e-20000"}, "",
       "polyfit: the x to predict at 1e-20000 would be a whole number of 20000 digits, more than the bound of 10000: "
       "--max-digits lifts it\n",
       2},
      // y = 1 and 0 times 1e-20000: t = 1 on one degree of freedom, p = 1/2; the log-likelihood that of
      // y = 1 and 0 (-1.45158270528945...) with 40000 log 10 more
      {"lifted", {"-", "-k", "0", "--max-digits", "20000", "--format", "csv"},
       "index,value,standard_error,t_value,p_value,confidence_lower,confidence_upper\n"
       "0,5e-20001,5e-20001,1,0.5,-5.8531023680873523e-20000,6.8531023680873523e-20000\n\n"
       "name,value\npoints,2\ndegree,0\ndegrees_of_freedom,1\nrows_missing,0\nlevel,0.95\n"
       "residual_sd,7.0710678118654752e-20001\nr_squared,0\nadjusted_r_squared,0\nregression_ss,0\n"
       "residual_ss,5e-40001\nf_statistic,n/a\nf_numerator_df,n/a\nf_denominator_df,n/a\nf_p_value,n/a\n"
       "log_likelihood,92101.95213705653\naic,-184199.90427411307\nbic,-184202.51797975195\n\n"
       "covariance,0\n0,2.5e-40001\n",
       "", 0, "1 1e-20000\n2 0\n"},
      {"a degree", {"five.csv", "-k", "101"}, "",
       "polyfit: the degree 101 is more than the bound of 100 for the exact method: --max-degree lifts it\n", 2},
      {"a choice, as far as the points let it go", {"-", "-k", "auto:100000"}, "",
       "polyfit: the choice would fit degrees up to 198, more than the bound of 100 for the exact method: "
       "--max-degree lifts it\n",
       2, hundred},
      {"the classic method is not bounded: its work is the dialogue's", {"five.csv", "-k", "101", "--method", "classic"},
       "", "polyfit: the classic method needs more points than the degree: 5 for K = 101\n", 1},
      {"a bound on the precision below the first one tried", {"five.csv", "-k", "1", "--max-bits", "64"}, "",
       "polyfit: --max-bits must be a whole number, 128 or more, not \"64\"\n", 2},
  });
}

TEST(Cli, HelpAndVersion) {
  const std::string dir = fixtures();
  const Transcript help = run_program(POLYFIT_BINARY, dir, "", {}, 0, {}, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: polyfit [options] FILE...\nFits a polynomial to the points of the FILEs", 0), 0u);
  // what a weight is, said where users look
  EXPECT_NE(help.out.find("1/sigma^2"), std::string::npos);
  EXPECT_NE(help.out.find("as R's lm does with weights"), std::string::npos);
  const Transcript version = run_program(POLYFIT_BINARY, dir, "", {}, 0, {}, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("polyfit ", 0), 0u);
}

}  // namespace

// A person at a terminal sees what a long run is doing, on standard error,
// and the line is gone when the report comes; nobody else sees anything (the
// other tests compare standard error exactly).
TEST(Cli, ShowsALongRunsStagesOnATerminal) {
  const Transcript t = run_on_terminal({"-k", "1", "-"}, "1 1\n2 3\n3 2\n4 5\n5 4\n", std::chrono::milliseconds(1600));
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.out, FIVE_TEXT);
  EXPECT_EQ(t.err.rfind("\rpolyfit: reading (1 s)\033[K", 0), 0u) << t.err;
  ASSERT_GE(t.err.size(), 4u);
  EXPECT_EQ(t.err.substr(t.err.size() - 4), "\r\033[K") << t.err;

  // A run that ends within the second shows nothing.
  const Transcript quick = run_on_terminal({"-k", "1", "-"}, "1 1\n2 3\n3 2\n4 5\n5 4\n", std::chrono::milliseconds(0));
  EXPECT_EQ(quick.out, FIVE_TEXT);
  EXPECT_EQ(quick.err, "");
}

// The command-line fit is a module beside the program, loaded only when
// there are arguments: without it, the dialogue still runs, and a fit says
// in one line why it cannot.
TEST(Cli, AProgramWithoutItsModule) {
  const std::string dir = scratch_dir() + "/alone";
  ASSERT_EQ(std::system(("mkdir -p " + dir + " && cp " + std::string(POLYFIT_BINARY) + " " + dir + "/polyfit").c_str()), 0);
  const Transcript fit = run_program(dir + "/polyfit", dir, "", {}, 0, {}, {"--version"});
  EXPECT_EQ(fit.status, 2);
  EXPECT_EQ(fit.out, "");
  EXPECT_EQ(fit.err.rfind("polyfit: the command-line fit cannot be loaded: " + dir + "/polyfit-cli.so", 0), 0u)
      << fit.err;
  const Transcript dialogue = run_program(dir + "/polyfit", dir, "");
  EXPECT_NE(dialogue.out.find("Input"), std::string::npos) << dialogue.out;
}

// The module is looked for beside the program's own file and nowhere else:
// one planted in the working directory never runs, not even where the
// program cannot learn its own path; a module cut short is refused before
// it is mapped; and a path longer than a page still finds it.
TEST(Cli, TheModuleIsTheOneBesideTheProgram) {
  const std::string dir = scratch_dir() + "/planted";
  const std::string cwd = dir + "/cwd";
  ASSERT_EQ(std::system(("mkdir -p " + cwd + " && cp " + std::string(POLYFIT_BINARY) + " " + dir + "/polyfit && cp " +
                         PLANTED_MODULE + " " + cwd + "/polyfit-cli.so")
                            .c_str()),
            0);
  const std::string absent = "polyfit: the command-line fit cannot be loaded: " + dir +
                             "/polyfit-cli.so: No such file or directory\n";
  expect_run(run_program(dir + "/polyfit", cwd, "", {}, 0, {}, {"--version"}), "", absent, 2, "a module in the working directory");
  expect_run(run_program(dir + "/polyfit", cwd, "", {}, 0, {}, {"x", "-k", "1", "--format", "json"}),
             "{\"error\":{\"message\":\"the command-line fit cannot be loaded: " + dir +
                 "/polyfit-cli.so: No such file or directory\",\"status\":2}}\n",
             absent, 2, "and in JSON");

  // Cut short, anywhere.
  const std::string module = std::string(POLYFIT_BINARY).substr(0, std::string(POLYFIT_BINARY).rfind('/')) + "/polyfit-cli.so";
  for (const char *size : {"100", "20000", "-c -1"}) {
    const std::string cut = std::string(size) == "-c -1" ? "head -c -1 " : std::string("head -c ") + size + " ";
    ASSERT_EQ(std::system((cut + module + " > " + dir + "/polyfit-cli.so").c_str()), 0);
    expect_run(run_program(dir + "/polyfit", cwd, "", {}, 0, {}, {"--version"}), "",
               "polyfit: the command-line fit cannot be loaded: " + dir + "/polyfit-cli.so: not a whole module (cut short?)\n", 2,
               size);
  }

  // A path of more than 4 KB, longer than the kernel tells a program as its
  // own: reached a step at a time, in a child, and refused like no /proc.
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    for (int i = 0; i < 24; i++) {
      const std::string step(200, 'd');
      mkdir(step.c_str(), 0700);
      if (chdir(step.c_str()) != 0) _exit(121);
    }
    const std::string copy = std::string("cp ") + POLYFIT_BINARY + " " + module + " . && exec ./polyfit --version 2>&1 | "
                             "grep -qx \"polyfit: the command-line fit cannot be loaded: the program's own path is not known\"";
    execl("/bin/sh", "sh", "-c", copy.c_str(), static_cast<char *>(nullptr));
    _exit(122);
  }
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a path of more than 4 KB: " << status;

  // No /proc: the program's own path unknown. Only where a mount namespace
  // can be had (as root), and not under the sanitizers, whose leak checker
  // needs /proc itself.
#ifdef POLYFIT_SANITIZED
  return;
#endif
  if (geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0) {
    std::printf("skipped: no mount namespace here for a run without /proc\n");
    return;
  }
  const Transcript blind = run_program("/usr/bin/unshare", cwd, "", {}, 0, {},
                                       {"-m", "sh", "-c", "mount -t tmpfs none /proc && exec " + dir + "/polyfit --version"});
  expect_run(blind, "", "polyfit: the command-line fit cannot be loaded: the program's own path is not known\n", 2,
             "no /proc");
}
