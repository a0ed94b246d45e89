#!/usr/bin/perl
# Classifies mails with SpamAssassin's own library, rules compiled once, for
# the anti-spam benchmark: reads "<length>\n<mail bytes>" from stdin and
# answers "<score> <1 when spam, else 0>\n" per mail. Local tests only (no
# DNS or network lookups), no Bayes database and no auto-whitelist: the rule
# matching and scoring the other side of the benchmark does too.
use strict;
use warnings;
use Mail::SpamAssassin;

my $state = $ARGV[0] or die "usage: spamassassin_check.pl <state folder>\n";
my $sa = Mail::SpamAssassin->new({
  local_tests_only => 1,
  dont_copy_prefs => 1,
  userstate_dir => $state,
  userprefs_filename => "$state/user_prefs",
  post_config_text => "use_bayes 0\nbayes_auto_learn 0\nuse_auto_whitelist 0\n",
});
$sa->compile_now(0);
$| = 1;
print "ready\n";
while (defined(my $line = <STDIN>)) {
  chomp $line;
  my $length = int($line);
  my $mail = '';
  while (length($mail) < $length) {
    my $got = read(STDIN, $mail, $length - length($mail), length($mail));
    die "short mail\n" unless $got;
  }
  my $message = $sa->parse($mail);
  my $status = $sa->check($message);
  printf "%.2f %d\n", $status->get_score(), $status->is_spam() ? 1 : 0;
  $status->finish();
  $message->finish();
}
