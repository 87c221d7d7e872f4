# A Tk client for the benchmarks: a text widget whose every typed character
# is appended to the file named first.
set out [open [lindex $argv 0] w]
fconfigure $out -encoding utf-8 -buffering none
wm geometry . 600x400+0+0
text .t
pack .t -fill both -expand 1
bind .t <Key> {if {"%A" ne "" && "%A" ne "{}"} {puts -nonewline $out %A}}
focus -force .t
