# The engines chart from wrenfold-bench's figures (wrenfold-bench --figures=FILE), as an SVG:
# compression speed against compressed size per engine and level on the left, decompression
# speed per engine on the right. bench/run.sh runs it:
#   gnuplot -e "figures='FIGURES'; output='OUT.svg'" bench/chart.gp
# with subtitle=' (quick run)' appended to the title where set.
# The figures' index 0 holds the compression points, one data block per engine (colour, name,
# level, MB/s, size in % of the input), index 1 the decompression speeds (colour, name, MB/s).
if (!exists("figures")) figures = "figures.dat"
if (!exists("output")) output = "engines.svg"
if (!exists("subtitle")) subtitle = ""

set terminal svg size 1000,500 dynamic font "sans,12" background rgb "white"
set output output
set datafile commentschars "#"

# One colour per engine, the same in both panels: the figures' colour column, from 0.
set linetype 1 lc rgb "#4e79a7" lw 1.5 pt 7 ps 0.8
set linetype 2 lc rgb "#e15759" lw 1.5 pt 7 ps 0.8
set linetype 3 lc rgb "#59a14f" lw 1.5 pt 7 ps 0.8
set linetype 4 lc rgb "#f28e2b" lw 1.5 pt 7 ps 0.8
set linetype 5 lc rgb "#b07aa1" lw 1.5 pt 7 ps 0.8
set linetype 6 lc rgb "#76b7b2" lw 1.5 pt 7 ps 0.8
set linetype cycle 6

set multiplot layout 1,2 title "wrenfold-bench: 64 KiB calls, text and records corpus parts, every framing".subtitle

set title "Compression (engine, level)"
set xlabel "compressed size, % of the input (smaller is better)\n{/:Italic parallel, pigz: 2 threads, wall clock; the others: one thread's CPU time}" font ",11"
set ylabel "MB/s of input (log scale)"
set logscale y
set ytics ("1" 1, "2" 2, "5" 5, "10" 10, "20" 20, "50" 50, "100" 100, "200" 200, "500" 500, \
           "1000" 1000, "2000" 2000, "5000" 5000)
set mytics 1
set grid xtics ytics lc rgb "#dddddd"
set key off
# Each engine's labels on one side of its points, and the threaded compressors' a line above or
# below, so that engines of about the same size and speed keep theirs apart: the zlib coder and
# the threaded compressors on a busy machine (the same deflate data, at the same speed when the
# second core is taken), libdeflate's level 9 beside zlib's level 6. Places: 0 right, 1 left,
# 2 right and a line lower, 3 left and a line higher.
stats figures index 0 using 5:4 nooutput
set xrange [STATS_min_x - 0.22 * (STATS_max_x - STATS_min_x) - 0.5 : \
            STATS_max_x + 0.22 * (STATS_max_x - STATS_min_x) + 0.5]
set yrange [STATS_min_y / 1.6 : STATS_max_y * 1.6]
place(name) = name eq "pigz" ? 2 : name eq "parallel" ? 3 : \
              (name eq "ISA-L" || name eq "libdeflate") ? 1 : 0
label(k) = place(strcol(2)) == k ? sprintf("%s %d", strcol(2), $3) : ""
plot figures index 0 using 5:4:($1 + 1) with linespoints lc variable, \
     figures index 0 using 5:4:(label(0)):($1 + 1) \
       with labels left offset char 0.8,0 font ",11" tc variable, \
     figures index 0 using 5:4:(label(1)):($1 + 1) \
       with labels right offset char -0.8,0 font ",11" tc variable, \
     figures index 0 using 5:4:(label(2)):($1 + 1) \
       with labels left offset char 0.8,-1.1 font ",11" tc variable, \
     figures index 0 using 5:4:(label(3)):($1 + 1) \
       with labels right offset char -0.8,1.1 font ",11" tc variable

set title "Decompression (level 6 data)"
set xlabel "{/:Italic one thread's CPU time}" font ",11"
set ytics autofreq
set ylabel "MB/s of output"
unset logscale y
set yrange [0:*]
stats figures index 1 using 3 nooutput
set offsets 0, 0, graph 0.1, 0
set xrange [-0.6 : STATS_records - 0.4]
set autoscale xmax
set style fill solid 0.8 noborder
set boxwidth 0.6
set grid noxtics ytics
plot figures index 1 using 0:3:($1 + 1):xtic(2) with boxes lc variable, \
     figures index 1 using 0:3:(sprintf("%.0f", $3)) with labels offset char 0,0.7 font ",10"

unset multiplot
