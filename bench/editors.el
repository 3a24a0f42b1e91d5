;;; editors.el --- times the answers of kevo.el, for bench/editors.sh  -*- lexical-binding: t -*-

;; From the environment: KEVO_BENCH_TREE (the indexed tree, its tables in
;; it), KEVO_BENCH_PLACE ("FILE LINE COLUMN NAME": a call of a function, FILE
;; relative to the tree), KEVO_BENCH_RUNS, KEVO_BENCH_TICKS (clock ticks a
;; second) and KEVO_BENCH_OUT, the file that receives one line an answer:
;;   NAME <TAB> median wall ms <TAB> mean processor ms (Emacs's and kevo's,
;;   the kevo server's among them)
;; kevo.el is on the load-path; kevo on the PATH.

(require 'kevo)
(require 'xref)
(require 'imenu)

(let* ((tree (getenv "KEVO_BENCH_TREE"))
       (place (split-string (getenv "KEVO_BENCH_PLACE")))
       (file (expand-file-name (nth 0 place) tree))
       (line (string-to-number (nth 1 place)))
       (column (string-to-number (nth 2 place)))
       (runs (string-to-number (getenv "KEVO_BENCH_RUNS")))
       (ticks (string-to-number (getenv "KEVO_BENCH_TICKS")))
       (kevo-database (file-name-as-directory tree))
       (xref-prompt-for-identifier nil)
       (shown nil)
       (xref-show-xrefs-function (lambda (fetcher _alist) (setq shown (funcall fetcher))))
       (results nil))
  (cl-flet* ((cpu ()
               ;; Emacs's processor time and that of the programs it waited
               ;; for (/proc/self/stat: utime, stime, cutime, cstime), in ms.
               (let* ((text (with-temp-buffer
                              (insert-file-contents "/proc/self/stat")
                              (buffer-string)))
                      (fields (split-string (substring text (1+ (string-match ")[^)]*\\'" text))))))
                 (/ (* 1000.0 (apply #'+ (mapcar #'string-to-number (seq-subseq fields 11 15)))) ticks)))
             (server-cpu ()
               ;; The kevo server's process and its processor time so far
               ;; (utime and stime) in ms, (nil . 0.0) without one: Emacs
               ;; does not wait for it.
               (let ((pid (and (boundp 'kevo--server) kevo--server (process-live-p kevo--server)
                               (process-id kevo--server))))
                 (if (not (and pid (file-readable-p (format "/proc/%d/stat" pid))))
                     (cons nil 0.0)
                   (let* ((text (with-temp-buffer
                                  (insert-file-contents (format "/proc/%d/stat" pid))
                                  (buffer-string)))
                          (fields (split-string (substring text (1+ (string-match ")[^)]*\\'" text))))))
                     (cons pid (/ (* 1000.0 (+ (string-to-number (nth 11 fields))
                                               (string-to-number (nth 12 fields))))
                                  ticks))))))
             (at-place ()
               (set-buffer (find-file-noselect file))
               (goto-char (point-min))
               (forward-line (1- line))
               (move-to-column (1- column)))
             (time (what action)
               (let ((walls nil) (processor 0.0) (answered 0))
                 (dotimes (_ runs)
                   (at-place)
                   (setq shown nil)
                   (let ((before (cpu)) (server-before (server-cpu)) (start (float-time)))
                     (funcall action)
                     (push (* 1000.0 (- (float-time) start)) walls)
                     (let ((server-after (server-cpu)))
                       (setq processor (+ processor (- (cpu) before)
                                          (- (cdr server-after)
                                             (if (equal (car server-after) (car server-before))
                                                 (cdr server-before)
                                               0.0))))))
                   (when shown (setq answered (1+ answered))))
                 (setq walls (sort walls #'<))
                 (push (format "%s\t%.1f\t%.1f\t%d/%d" what (nth (/ (length walls) 2) walls)
                               (/ processor runs) answered runs)
                       results))))
    (with-current-buffer (find-file-noselect file) (kevo-mode 1))
    (time "M-. (xref definitions)"
          (lambda ()
            (let ((this-command 'xref-find-definitions))
              (call-interactively #'xref-find-definitions)
              (setq shown (not (equal buffer-file-name file))))))
    (time "M-? (xref references)"
          (lambda () (let ((this-command 'xref-find-references))
                       (call-interactively #'xref-find-references))))
    (time "kevo-callers" (lambda () (call-interactively #'kevo-callers)))
    (time "kevo-callees" (lambda () (call-interactively #'kevo-callees)))
    (time "imenu index (--outline)"
          (lambda () (setq imenu--index-alist nil)
            (setq shown (funcall imenu-create-index-function))))
    (with-temp-file (getenv "KEVO_BENCH_OUT")
      (insert (mapconcat #'identity (nreverse results) "\n") "\n"))))

;;; editors.el ends here
