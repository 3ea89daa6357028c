# fish completion for quillo: its commands, their options, image files for
# add --file, and the newest copies' digests where a copy is named.

set -l commands list search count watch copy get add delete clear pin unpin pause resume show paste-history preferences sync
complete -c quillo -f
complete -c quillo -n "not __fish_seen_subcommand_from $commands" -s h -l help -d 'Print the usage'
complete -c quillo -n "not __fish_seen_subcommand_from $commands" -s v -l version -d 'Print the version'
complete -c quillo -n "not __fish_seen_subcommand_from $commands" -a list -d 'The newest copies, newest first'
complete -c quillo -n "not __fish_seen_subcommand_from $commands" -a search -d 'The newest copies that hold every word'
complete -c quillo -n "not __fish_seen_subcommand_from $commands" -a count -d 'The number of copies kept'
complete -c quillo -n "not __fish_seen_subcommand_from $commands" -a watch -d 'Print each copy added, bumped or deleted'
complete -c quillo -n "not __fish_seen_subcommand_from $commands" -a copy -d 'Put a copy back on the clipboard'
complete -c quillo -n "not __fish_seen_subcommand_from $commands" -a get -d 'Print a copy whole'
complete -c quillo -n "not __fish_seen_subcommand_from $commands" -a add -d 'Keep a text, an image file or a picture'
complete -c quillo -n "not __fish_seen_subcommand_from $commands" -a delete -d 'Delete copies'
complete -c quillo -n "not __fish_seen_subcommand_from $commands" -a clear -d 'Delete every copy'
complete -c quillo -n "not __fish_seen_subcommand_from $commands" -a pin -d 'Pin copies: limits and clear keep them'
complete -c quillo -n "not __fish_seen_subcommand_from $commands" -a unpin -d 'Unpin copies'
complete -c quillo -n "not __fish_seen_subcommand_from $commands" -a pause -d 'Keep nothing that is copied for a while'
complete -c quillo -n "not __fish_seen_subcommand_from $commands" -a resume -d 'Keep what is copied again'
complete -c quillo -n "not __fish_seen_subcommand_from $commands" -a show -d 'Bring up the main window'
complete -c quillo -n "not __fish_seen_subcommand_from $commands" -a paste-history -d 'Bring up the paste history'
complete -c quillo -n "not __fish_seen_subcommand_from $commands" -a preferences -d 'Bring up the preferences window'
complete -c quillo -n "not __fish_seen_subcommand_from $commands" -a sync -d "Show or enter the cloud account's recovery key"

complete -c quillo -n "__fish_seen_subcommand_from list search" -s n -l limit -x -d 'At most N copies'
complete -c quillo -n "__fish_seen_subcommand_from list search" -l offset -x -d 'Leave out the newest N copies'
complete -c quillo -n "__fish_seen_subcommand_from list search watch" -l json -d 'Print JSON'
complete -c quillo -n "__fish_seen_subcommand_from list search" -s 0 -l null -d 'End each copy with a NUL byte'
complete -c quillo -n "__fish_seen_subcommand_from get" -l type -d 'Print the MIME type'
complete -c quillo -n "__fish_seen_subcommand_from get" -l path -d "Print the cached file's path"
complete -c quillo -n "__fish_seen_subcommand_from add" -l file -r -F -d 'Keep an image file'
complete -c quillo -n "__fish_seen_subcommand_from add" -l type -x -a 'image/png image/jpeg image/tiff' -d 'Keep the picture on standard input'
complete -c quillo -n "__fish_seen_subcommand_from delete" -l match -d 'Delete what search finds for the words'
complete -c quillo -n "__fish_seen_subcommand_from delete" -l yes -d 'Delete without asking'
complete -c quillo -n "__fish_seen_subcommand_from clear" -l yes -d 'Delete without asking'
complete -c quillo -n "__fish_seen_subcommand_from clear" -l all -d 'Delete pinned copies too'
complete -c quillo -n "__fish_seen_subcommand_from sync; and not __fish_seen_subcommand_from key" -a key -d "The cloud account's recovery key"
complete -c quillo -n "__fish_seen_subcommand_from sync" -l show -d 'Print the recovery key'
complete -c quillo -n "__fish_seen_subcommand_from sync" -l enter -d 'Read the recovery key from standard input'
complete -c quillo -n "__fish_seen_subcommand_from copy get delete pin unpin" -a "(quillo list --limit 100 2>/dev/null | awk '{ print \$2 }')"
