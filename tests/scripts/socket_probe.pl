# Connects to a Unix socket and says what answered:
#   socket_probe.pl vnc PATH        the server's first words ("RFB 003.008" from a VNC server)
#   socket_probe.pl vnc-types PATH  the security types a VNC server offers: "types: 2" (1 is
#                                   None, no password; 2 is VNC authentication)
#   socket_probe.pl vnc-auth PATH   VNC authentication with the password read from stdin:
#                                   "VNC accepted" or "VNC refused"
#   socket_probe.pl x PATH          sends an X connection setup without any authorization: "X refused"
#                                   when the X server refuses it, "X accepted" when it lets the client
#                                   in; anything else is shown as it came
# A PATH that starts with @ names a socket in the abstract namespace. "refused: WHY" when the
# connection itself is refused.
use strict;
use warnings;
use IO::Socket::UNIX;
use IPC::Open2;

my ($kind, $path) = @ARGV;
(my $address = $path) =~ s/^@/\0/;
my $socket = IO::Socket::UNIX->new(Type => SOCK_STREAM(), Peer => $address);
if (!$socket) {
    print "refused: $!\n";
    exit 0;
}

# Exactly $size bytes, waiting at most 5 s for each read; fewer when the server stops.
sub take {
    my ($size) = @_;
    my $got = '';
    while (length $got < $size) {
        my $ready = '';
        vec($ready, fileno($socket), 1) = 1;
        last unless select($ready, undef, undef, 5);
        last unless $socket->sysread($got, $size - length $got, length $got);
    }
    return $got;
}

sub shown {
    my ($text) = @_;
    $text =~ s/([^\x20-\x7e])/sprintf("\\x%02X", ord $1)/ge;
    return $text;
}

if ($kind eq 'vnc-types' || $kind eq 'vnc-auth') {
    my $version = take(12);
    if ($version !~ /^RFB 003\.00[78]\n$/) {
        print shown($version), "\n";
        exit 0;
    }
    $socket->syswrite("RFB 003.008\n");
    my $count = ord(take(1) || "\0");
    my @types = map { ord } split //, take($count);
    if ($kind eq 'vnc-types' || !grep { $_ == 2 } @types) {
        print "types: @types\n";
        exit 0;
    }
    $socket->syswrite("\x02");
    my $challenge = take(16);
    my $password = <STDIN> // '';
    chomp $password;
    # The DES key is the password, 8 bytes padded with zeros, each byte's bits in reverse order.
    my $key = join '', map { sprintf '%02x', oct('0b' . reverse sprintf('%08b', ord)) }
        split //, substr($password . ("\0" x 8), 0, 8);
    my $pid = open2(my $from, my $to, 'openssl', 'enc', '-des-ecb', '-nopad', '-provider',
                    'legacy', '-provider', 'default', '-K', $key);
    binmode $to;
    binmode $from;
    print $to $challenge;
    close $to;
    my $response = do { local $/; <$from> } // '';
    waitpid $pid, 0;
    $socket->syswrite($response);
    my $result = take(4);
    print length $result == 4 && $result eq "\0\0\0\0" ? "VNC accepted\n" : "VNC refused\n";
    exit 0;
}

# Little-endian X setup: protocol 11.0, no authorization name or data.
print $socket "l\0\x0b\0\0\0\0\0\0\0\0\0" if $kind eq 'x';
my $answer = '';
my $ready = '';
vec($ready, fileno($socket), 1) = 1;
$socket->sysread($answer, 12) if select($ready, undef, undef, 5);
if ($kind eq 'x' && length $answer > 0 && ord($answer) <= 1) {
    print ord($answer) == 0 ? "X refused\n" : "X accepted\n";
} else {
    print shown($answer), "\n";
}
